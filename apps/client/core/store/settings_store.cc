/*
 * Reads and writes text settings in the app_settings key/value table, plus a boolean
 * crash-reporting flag stored as the text "true" or "false". Writes use INSERT OR REPLACE, so
 * setting a key that already exists overwrites its value.
 */
#include "store/settings_store.h"

#include "db/query.h"

namespace kelvoran {

Result<std::optional<std::string>> SettingsStore::get(const std::string& key) {
  auto stmt = db_.prepare("SELECT value FROM app_settings WHERE key = ?1");
  // Prepare and bind failures are folded into one status so both report under the same "get app
  // setting failed" prefix.
  Status s = stmt ? bind_values(*stmt, {key}) : Status(std::move(stmt).take_error());
  if (!s) return fail("get app setting failed: " + s.error());
  auto row = stmt->step();
  if (!row) return fail("get app setting failed: " + row.error());
  // No row means the key was never set; this is answered as an empty optional, not as an error.
  if (!*row) return std::optional<std::string>();
  RowReader reader(*stmt);
  std::string value = reader.text(0);
  if (reader.failed()) return fail("get app setting failed: " + reader.error());
  return std::optional<std::string>(std::move(value));
}

Status SettingsStore::set(const std::string& key, const std::string& value) {
  return execute(db_, "set app setting failed",
                 "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)", {key, value});
}

bool SettingsStore::crash_reporting_enabled() {
  // The key is written into the SQL, and only the first returned row is looked at; read errors, no
  // row, or any text other than exactly "true" give false.
  auto rows =
      select_texts(db_, "SELECT value FROM app_settings WHERE key = 'crash_reporting_enabled'");
  return rows.ok() && !rows->empty() && (*rows)[0] == "true";
}

Status SettingsStore::set_crash_reporting_enabled(bool enabled) {
  return execute(db_, "set crash reporting enabled failed",
                 "INSERT OR REPLACE INTO app_settings (key, value) VALUES "
                 "('crash_reporting_enabled', ?1)",
                 {std::string(enabled ? "true" : "false")});
}

}  // namespace kelvoran
