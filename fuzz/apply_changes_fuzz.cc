// `db_apply_changes` with the replication extension loaded: the bytes are the change array
// a peer device would send. Malformed changes must be refused with an error text and leave
// the feed readable; nothing may panic or crash inside the core or the extension.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto& state = kelvoran::fuzzing::core({KELVORAN_FUZZ_EXTENSION});
  using kelvoran::json;
  json changes = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (changes.is_discarded()) return 0;

  auto applied = kelvoran::dispatch(kelvoran::command_table(), state, "db_apply_changes",
                                    json{{"changes", changes}});
  if (!applied.ok() && applied.error().empty()) std::abort();
  auto feed = kelvoran::dispatch(kelvoran::command_table(), state, "db_get_changes_since",
                                 json{{"peerSiteId", ""}, {"sinceVersion", int64_t{1} << 40}});
  if (!feed.ok() || !feed.value().is_array()) std::abort();
  return 0;
}
