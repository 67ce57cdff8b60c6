#pragma once

#include <string>

#include "db/database.h"

namespace kelvoran {

// Copies the whole of `source` into the database file at `path` (created or replaced) with
// SQLite's online backup, waiting while the source is busy. Failures: "failed to open backup
// destination: {reason}", "failed to initialize backup: {reason}", "backup failed: {reason}".
Status backup_database(Database& source, const std::string& path);

}  // namespace kelvoran
