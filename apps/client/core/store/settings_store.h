#pragma once

#include <optional>
#include <string>

#include "db/database.h"

namespace kelvoran {

// Application settings: text values by key.
class SettingsStore {
 public:
  explicit SettingsStore(Database& db) : db_(db) {}

  Result<std::optional<std::string>> get(const std::string& key);  // "get app setting failed"
  Status set(const std::string& key, const std::string& value);    // "set app setting failed"

  // Off unless the setting reads "true"; any failure to read it also means off.
  bool crash_reporting_enabled();
  Status set_crash_reporting_enabled(bool enabled);

 private:
  Database& db_;
};

}  // namespace kelvoran
