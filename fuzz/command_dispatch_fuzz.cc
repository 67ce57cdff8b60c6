// The core's command dispatch with JSON arguments, as every host feeds it: one call
// {"cmd": NAME, "args": {...}} parsed with the nesting limit, dispatched against the command
// table on a core with a database and an unlocked identity that is fixed once (no key
// derivation: the commands that run Argon2 are left out). No call may crash or panic, and
// every answer must be a value or a non-empty error text.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/setup.h"
#include "base/core_log.h"
#include "base/json_depth.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "identity/identity.h"

namespace {

using kelvoran::json;

void require(bool condition) {
  if (!condition) std::abort();
}

// Commands that derive keys with Argon2 (far too slow per input) or replace the identity.
bool left_out(std::string_view command) {
  for (std::string_view slow : {"setup_identity", "unlock_identity", "migrate_identity",
                                "rotate_identity", "reset_identity"}) {
    if (command == slow) return true;
  }
  return false;
}

kelvoran::CoreState& core() {
  static kelvoran::CoreState* state = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-fuzz-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(pattern.data());
    // File commands act in a home of the run's own.
    setenv("HOME", dir.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(dir / "Desktop");
    kelvoran::set_core_log_stream(kelvoran::LogStream::kStderr);
    auto* created = new kelvoran::CoreState();
    created->data_dir_override = dir / "data";
    require(kelvoran::run_setup(*created, {}).ok());
    return created;
  }();
  return *state;
}

// The same identity for every input, put back in case a call dropped it.
void hold_identity(kelvoran::CoreState& state) {
  static const unsigned char kSecret[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                            11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                            22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  auto guard = state.identity.lock();
  require(guard.ok());
  if (**guard == nullptr) {
    **guard = kelvoran::Identity::from_secret_bytes(std::span<const unsigned char, 32>(kSecret));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kelvoran::parse_json_bounded(text);
  if (!parsed) return 0;
  const json& call = parsed.value();
  if (!call.is_object()) return 0;
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return 0;
  const std::string& name = cmd->get_ref<const std::string&>();
  if (left_out(name)) return 0;
  auto args = call.find("args");
  static const json kEmpty = json::object();

  kelvoran::CoreState& state = core();
  hold_identity(state);
  auto result = kelvoran::dispatch(state, name, args == call.end() ? kEmpty : *args);
  if (result.ok()) {
    (void)result.value().dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    require(!result.error().empty());
    // A panic is a fault of the command, never an answer to bad input.
    require(result.error().rfind("command " + name + " panicked: ", 0) != 0);
  }
  return 0;
}
