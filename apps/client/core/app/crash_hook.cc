/*
 * Records core panics and uncaught exceptions as rows of the crash_reports table.
 * install_crash_hook stores the database path under a mutex and registers record_panic with the
 * dispatcher. On its first call only, it also puts on_terminate in front of the previous terminate
 * handler. record_panic copies the path out under the mutex and writes each report through a fresh
 * SQLite connection, so it never uses the core's shared database handle. uninstall_crash_hook
 * clears the path, so later panics write nothing.
 */
#include "app/crash_hook.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "bridge/dispatcher.h"

namespace kelvoran {
namespace {

// Written as a literal into every report of a core panic; nothing reads it back.
constexpr const char* kInsertReport =
    "INSERT OR IGNORE INTO crash_reports (id, timestamp, error, stack, app_version, os, source) "
    "VALUES (?1, ?2, ?3, ?4, '0.6.8', ?5, 'core-panic')";

std::mutex g_hook_mutex;
std::optional<std::filesystem::path> g_db_path;  // guarded by g_hook_mutex
std::terminate_handler g_previous_terminate = nullptr;
bool g_terminate_installed = false;  // guarded by g_hook_mutex

// Milliseconds since the epoch, clamped to 0 when the clock reads earlier; this value feeds the
// report id.
int64_t since_epoch_ms() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : ms;
}

int64_t since_epoch_s() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return s < 0 ? 0 : s;
}

void write_report(const std::filesystem::path& db_path, const std::string& message,
                  const std::string& location) {
  std::string id = crash_report_id(since_epoch_ms());
  int64_t timestamp = since_epoch_s();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(db_path.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    // Waits up to 2 seconds for a lock held by another connection before the write gives up.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kInsertReport, -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 2, timestamp);
      sqlite3_bind_text(stmt, 3, message.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, location.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 5, kOsName, -1, SQLITE_STATIC);
      sqlite3_step(stmt);
    }
    // Finalize and close run even when prepare or open failed: both accept a null handle, and a
    // failed open can still leave a handle that needs closing.
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
}

[[noreturn]] void on_terminate() {
  std::string message = "unknown panic";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrows the active exception only to read its message; anything not derived from
      // std::exception keeps "unknown panic".
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  record_panic(message, "unknown");
  // Hands on to the handler that was in place before the hook, with abort as the fallback if it
  // returns.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string crash_report_id(int64_t millis) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(millis < 0 ? 0 : millis));
  return std::string("crash-") + hex;
}

void install_crash_hook(const std::filesystem::path& db_path) {
  std::lock_guard lock(g_hook_mutex);
  g_db_path = db_path;
  set_panic_reporter(record_panic);
  // Prevents a second install, which would save on_terminate as its own previous handler and loop.
  if (!g_terminate_installed) {
    g_previous_terminate = std::set_terminate(on_terminate);
    g_terminate_installed = true;
  }
}

void uninstall_crash_hook() {
  std::lock_guard lock(g_hook_mutex);
  g_db_path.reset();
}

void record_panic(const std::string& message, const std::string& location) {
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(g_hook_mutex);
    path = g_db_path;
  }
  if (!path) return;
  try {
    write_report(*path, message, location);
  } catch (...) {
    // Failures inside the hook are swallowed: the caller must still see its own error.
  }
}

}  // namespace kelvoran
