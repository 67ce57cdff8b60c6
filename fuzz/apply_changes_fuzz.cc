// db_apply_changes with fuzzed change arrays, on a database with the replication extension:
// the input is the "changes" argument as JSON text. Whatever it holds, the call answers a
// version or an error text without crashing or panicking, and the database still answers
// its change feed afterwards.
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

namespace {

using kelvoran::json;

void require(bool condition) {
  if (!condition) std::abort();
}

kelvoran::CoreState& core() {
  static kelvoran::CoreState* state = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-fuzz-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(pattern.data());
    kelvoran::set_core_log_stream(kelvoran::LogStream::kStderr);
    auto* created = new kelvoran::CoreState();
    created->data_dir_override = dir;
    auto extension = kelvoran::locate_extension(kelvoran::default_extension_candidates());
    require(extension.has_value());  // the harness is only worth running with it
    require(kelvoran::run_setup(*created, {*extension}).ok());
    return created;
  }();
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kelvoran::parse_json_bounded(text);
  if (!parsed || parsed.value().is_discarded()) return 0;

  kelvoran::CoreState& state = core();
  auto result = kelvoran::dispatch(state, "db_apply_changes", {{"changes", parsed.value()}});
  if (result.ok()) {
    require(result.value().is_number_integer() && result.value().get<int64_t>() >= 0);
  } else {
    require(!result.error().empty());
    require(result.error().rfind("command db_apply_changes panicked: ", 0) != 0);
  }
  auto feed = kelvoran::dispatch(state, "db_get_changes_since",
                                 {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  require(feed.ok() && feed.value().is_array());
  return 0;
}
