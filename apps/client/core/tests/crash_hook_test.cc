/*
 * Checks the crash hook. A command that panics while holding the database lock gets its panic
 * recorded as a crash_reports row and leaves that lock poisoned. A thrown value that is not a
 * standard exception is recorded as "unknown panic", and nothing is recorded once the hook is
 * uninstalled. Also covers the crash report id format, the rule that only unwinding poisons a
 * Poisonable, and an exception escaping a thread being recorded before the process dies.
 */
#include "app/crash_hook.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/panic.h"
#include "bridge/command.h"
#include "bridge/dispatcher.h"
#include "commands/database_access.h"
#include "core_fixture.h"
#include "db/query.h"

namespace kelvoran {
namespace {

using testing::CoreFixture;

// Commands outside the table whose bodies fail the way a faulty command would.
Result<json> throws_under_database_lock(const Args&, CoreState& state) {
  // Panicking inside with_database unwinds while the database guard is held, which is what leaves
  // the lock poisoned in the first test.
  return with_database(state, [](Database&) -> Result<json> { panic("index out of range"); });
}

// Throwing an int gives a payload with no message text for the hook to read.
Result<json> throws_non_standard(const Args&, CoreState&) { throw 42; }

const Command kPanicsWithLock{"test_panic_with_lock", {}, throws_under_database_lock};
const Command kPanicsOddly{"test_panic_odd", {}, throws_non_standard};

// Opens its own connection to the file, because the core's database lock is poisoned after the
// first test's panic and could not be used.
json crash_rows(const std::filesystem::path& db_path) {
  auto db = Database::open(db_path);
  EXPECT_TRUE(db.ok());
  auto rows = select_rows(
      *db, "SELECT id, error, stack, app_version, os, source FROM crash_reports", {},
      [](RowReader& row) {
        return json{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5)};
      });
  EXPECT_TRUE(rows.ok());
  return rows.ok() ? json(rows.value()) : json();
}

class CrashHook : public CoreFixture {
 protected:
  // The hook is removed after each test so it does not carry into the next one.
  void TearDown() override { uninstall_crash_hook(); }
};

TEST_F(CrashHook, APanicIsRecordedAndPoisonsTheDatabaseLock) {
  auto result = run_command(state_, kPanicsWithLock, json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "command test_panic_with_lock panicked: index out of range");

  json rows = crash_rows(db_path());
  ASSERT_EQ(rows.size(), 1u);
  // Only the "crash-" prefix is checked, because the rest of the id is hex milliseconds that vary
  // from run to run.
  EXPECT_EQ(rows[0][0].get<std::string>().rfind("crash-", 0), 0u);
  EXPECT_EQ(rows[0][1], "index out of range");
  EXPECT_NE(rows[0][2].get<std::string>().find("crash_hook_test.cc:"), std::string::npos);
  EXPECT_EQ(rows[0][3], "0.6.8");
  EXPECT_EQ(rows[0][4], "linux");
  EXPECT_EQ(rows[0][5], "core-panic");

  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(call_error("db_get_all_messages"), "database lock failed: " + poisoned);
  // Each command keeps its own lock-failure prefix, ahead of the same poisoned-lock text.
  EXPECT_EQ(call_error("db_get_migration_version"), "db lock failed: " + poisoned);
  EXPECT_EQ(call_error("db_get_crash_reports"), "database lock failed: " + poisoned);
}

TEST_F(CrashHook, ANonStandardPayloadIsAnUnknownPanicAndLeavesLocksAlone) {
  auto result = run_command(state_, kPanicsOddly, json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "command test_panic_odd panicked: unknown panic");
  json rows = call("db_get_crash_reports");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["error"], "unknown panic");
  EXPECT_EQ(rows[0]["os"], "linux");
}

TEST_F(CrashHook, PanicsBeforeTheHookIsInstalledAreNotRecorded) {
  // With the hook removed, the command still fails, but no row is written.
  uninstall_crash_hook();
  EXPECT_FALSE(run_command(state_, kPanicsOddly, json::object()).ok());
  EXPECT_EQ(call("db_get_crash_reports"), json::array());
}

TEST(CrashReportId, IsLowerCaseHexMilliseconds) {
  EXPECT_EQ(crash_report_id(0), "crash-0");
  EXPECT_EQ(crash_report_id(255), "crash-ff");
  EXPECT_EQ(crash_report_id(1765800000123), "crash-19b21e1ba7b");
  // A negative time gives crash-0, so negative milliseconds are not written as negative hex.
  EXPECT_EQ(crash_report_id(-5), "crash-0");
}

TEST(Poisonable, OnlyUnwindingPoisons) {
  Poisonable<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 2;
  }
  EXPECT_FALSE(value.poisoned());
  // The guard is still alive when the exception leaves this scope. Unwinding through it marks the
  // value poisoned, while the ordinary release above did not.
  try {
    auto guard = value.lock();
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

using CrashHookDeathTest = CrashHook;

TEST_F(CrashHookDeathTest, AnExceptionReachingTerminateIsRecordedFirst) {
  ::testing::FLAGS_gtest_death_test_style = "fast";  // the child must share this data directory
  // An exception escaping a std::thread ends the process through terminate. The row is read back
  // only after the child has died, so the hook must write it before the process ends.
  EXPECT_DEATH({ std::thread([] { throw std::runtime_error("escaped a worker"); }).join(); }, "");
  json rows = crash_rows(db_path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "escaped a worker");
}

}  // namespace
}  // namespace kelvoran
