// Application settings and crash reports.
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "store/crash_report_store.h"
#include "store/settings_store.h"

namespace kelvoran {
namespace {

const RecordSchema kCrashReportPayload = {
    "CrashReportPayload",
    {text("id"), int64("timestamp"), text("error"), text("stack"), text("appVersion"), text("os"),
     text("source")}};

Result<json> get_app_setting(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) -> Result<json> {
    auto value = SettingsStore(db).get(args.text("key"));
    if (!value) return std::move(value).take_error();
    if (!*value) return nullptr;
    return **value;
  });
}

Result<json> set_app_setting(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(SettingsStore(db).set(args.text("key"), args.text("value")));
  });
}

Result<json> get_crash_reporting_enabled(const Args&, CoreState& state) {
  return with_database(state, [](Database& db) -> Result<json> {
    return SettingsStore(db).crash_reporting_enabled();
  });
}

Result<json> set_crash_reporting_enabled(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(SettingsStore(db).set_crash_reporting_enabled(args.boolean("enabled")));
  });
}

Result<json> add_crash_report(const Args& args, CoreState& state) {
  Args r = args.record("report");
  CrashReport report{r.text("id"),         r.int64("timestamp"), r.text("error"), r.text("stack"),
                     r.text("appVersion"), r.text("os"),         r.text("source")};
  return with_database(
      state, [&](Database& db) { return null_or_error(CrashReportStore(db).add(report)); });
}

json crash_report_json(const CrashReport& r) {
  return {{"id", r.id},        {"timestamp", r.timestamp},    {"error", r.error},
          {"stack", r.stack},  {"appVersion", r.app_version}, {"os", r.os},
          {"source", r.source}};
}

Result<json> get_crash_reports(const Args&, CoreState& state) {
  return with_database(
      state, [](Database& db) { return json_list(CrashReportStore(db).all(), crash_report_json); });
}

Result<json> clear_crash_reports(const Args&, CoreState& state) {
  return with_database(state,
                       [](Database& db) { return null_or_error(CrashReportStore(db).clear()); });
}

}  // namespace

std::vector<Command> settings_commands() {
  return {
      {"db_get_app_setting", {text("key")}, get_app_setting},
      {"db_set_app_setting", {text("key"), text("value")}, set_app_setting},
      {"db_add_crash_report", {record("report", kCrashReportPayload)}, add_crash_report},
      {"db_get_crash_reports", {}, get_crash_reports},
      {"db_clear_crash_reports", {}, clear_crash_reports},
      {"db_get_crash_reporting_enabled", {}, get_crash_reporting_enabled},
      {"db_set_crash_reporting_enabled", {boolean("enabled")}, set_crash_reporting_enabled},
  };
}

}  // namespace kelvoran
