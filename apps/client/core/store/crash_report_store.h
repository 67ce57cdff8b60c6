#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

struct CrashReport {
  std::string id;
  int64_t timestamp = 0;
  std::string error;
  std::string stack;
  std::string app_version;
  std::string os;
  std::string source;
};

// Reports sent by the web layer. The core's own panics are written by the crash hook
// through a connection of its own (app/crash_hook.h).
class CrashReportStore {
 public:
  explicit CrashReportStore(Database& db) : db_(db) {}

  Status add(const CrashReport& report);   // keeps an existing report of that ID
  Result<std::vector<CrashReport>> all();  // newest first
  Status clear();

 private:
  Database& db_;
};

}  // namespace kelvoran
