// The core's command dispatch: one call as a page would send it, {"cmd": text, "args":
// value}, through the same table and argument checks the hosts use. Commands that derive
// keys (seconds per call), replace the identity, or read and write files the run does not
// own are left out; everything else must answer a value or an error text, never panic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core_session.h"

namespace {

using kelvoran::json;

const std::set<std::string, std::less<>> kSkipped = {
    "setup_identity", "unlock_identity", "rotate_identity", "migrate_identity", "reset_identity",
    "db_backup",      "save_file",       "list_directory",  "read_file_chunk",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto& state = kelvoran::fuzzing::core({});
  json call = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return 0;
  const std::string& command = call["cmd"].get_ref<const std::string&>();
  if (kSkipped.contains(command)) return 0;
  json args = call.contains("args") ? call["args"] : json::object();

  auto answer = kelvoran::dispatch(kelvoran::command_table(), state, command, args);
  if (!answer.ok() && answer.error().empty()) std::abort();
  return 0;
}
