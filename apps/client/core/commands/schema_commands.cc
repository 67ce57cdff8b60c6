#include "commands/command_table.h"
#include "commands/core_state.h"
#include "db/migrations.h"

namespace kelvoran {
namespace {

Result<json> get_migration_version(const Args&, CoreState& state) {
  if (!state.db) return fail("database not ready");
  auto guard = state.db->lock();
  if (!guard) return fail("db lock failed: " + guard.error());
  auto version = get_version(**guard);
  if (!version) return std::move(version).take_error();
  return *version;
}

}  // namespace

std::vector<Command> schema_commands() {
  return {{"db_get_migration_version", {}, get_migration_version}};
}

}  // namespace kelvoran
