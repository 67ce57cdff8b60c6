#include <gtest/gtest.h>

#include "core_fixture.h"

namespace kelvoran {
namespace {

using testing::CoreFixture;

TEST_F(CoreFixture, GroupsAddOnlyMissingMembersAndDeleteWithTheirKey) {
  call("db_create_group", {{"id", "g1"}, {"name", "Team"}, {"members", {"a", "b", "a"}}});
  json first = call("db_get_groups")[0];
  call("db_create_group",
       {{"id", "g1"}, {"name", "Renamed"}, {"members", {"b", "c"}}, {"creatorPeerId", "z"}});
  call("db_save_group_key", {{"groupId", "g1"}, {"symmetricKey", "k1"}});
  call("db_save_group_key", {{"groupId", "g1"}, {"symmetricKey", "k2"}});

  json groups = call("db_get_groups");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "Team");
  EXPECT_EQ(groups[0]["createdAt"], first["createdAt"]);
  EXPECT_EQ(groups[0]["creatorPeerId"], "");
  auto members = groups[0]["members"].get<std::vector<std::string>>();
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(call("db_get_all_group_keys").dump(), R"([{"groupId":"g1","symmetricKey":"k2"}])");

  call("db_remove_group_member", {{"groupId", "g1"}, {"peerId", "a"}});
  EXPECT_EQ(call("db_get_groups")[0]["members"].size(), 2u);

  call("db_delete_group", {{"id", "g1"}});
  EXPECT_EQ(call("db_get_groups"), json::array());
  EXPECT_EQ(call("db_get_all_group_keys"), json::array());
}

TEST_F(CoreFixture, GroupRowsListMembersInTheRecordOrder) {
  call("db_create_group", {{"id", "g"}, {"name", "n"}, {"members", {"m"}}, {"creatorPeerId", "c"}});
  json group = call("db_get_groups")[0];
  group["createdAt"] = 0;
  EXPECT_EQ(group.dump(),
            R"({"id":"g","name":"n","createdAt":0,"members":["m"],"creatorPeerId":"c"})");
}

TEST_F(CoreFixture, KnownKeysKeepFirstSeenAndName) {
  EXPECT_EQ(call("db_get_known_key", {{"peerId", "p"}}), nullptr);
  call("db_save_known_key", {{"peerId", "p"}, {"x25519Public", "k1"}});
  {
    auto guard = state_.db->lock();
    ASSERT_TRUE((*guard)->exec("UPDATE known_keys SET first_seen = 5").ok());
  }
  call("db_update_known_key_display_name", {{"peerId", "p"}, {"displayName", "Pat"}});
  call("db_update_known_key_display_name", {{"peerId", "unknown"}, {"displayName", "X"}});
  call("db_save_known_key", {{"peerId", "p"}, {"x25519Public", "k2"}});
  json key = call("db_get_known_key", {{"peerId", "p"}});
  EXPECT_EQ(key["x25519Public"], "k2");
  EXPECT_EQ(key["firstSeen"], 5);
  EXPECT_GT(key["lastSeen"].get<int64_t>(), 5);
  EXPECT_EQ(key["displayName"], "Pat");
  EXPECT_EQ(call("db_get_all_known_keys").size(), 1u);
  call("db_clear_known_keys");
  EXPECT_EQ(call("db_get_all_known_keys"), json::array());
}

TEST_F(CoreFixture, SettingsAndTheCrashReportingSwitch) {
  EXPECT_EQ(call("db_get_app_setting", {{"key", "never"}}), nullptr);
  call("db_set_app_setting", {{"key", "k"}, {"value", "v1"}});
  call("db_set_app_setting", {{"key", "k"}, {"value", "v2"}});
  EXPECT_EQ(call("db_get_app_setting", {{"key", "k"}}), "v2");

  EXPECT_EQ(call("db_get_crash_reporting_enabled"), false);
  call("db_set_crash_reporting_enabled", {{"enabled", true}});
  EXPECT_EQ(call("db_get_crash_reporting_enabled"), true);
  EXPECT_EQ(call("db_get_app_setting", {{"key", "crash_reporting_enabled"}}), "true");
  call("db_set_app_setting", {{"key", "crash_reporting_enabled"}, {"value", "yes"}});
  EXPECT_EQ(call("db_get_crash_reporting_enabled"), false);
}

TEST_F(CoreFixture, CrashReportsNewestFirstAndIdsAreKept) {
  json report = {{"id", "r1"},     {"timestamp", 10},       {"error", "e"},
                 {"stack", "s"},   {"appVersion", "0.6.8"}, {"os", "linux"},
                 {"source", "web"}};
  call("db_add_crash_report", {{"report", report}});
  report["error"] = "replaced?";
  call("db_add_crash_report", {{"report", report}});
  report.update({{"id", "r2"}, {"timestamp", 20}});
  call("db_add_crash_report", {{"report", report}});
  json rows = call("db_get_crash_reports");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "r2");
  EXPECT_EQ(rows[1].dump(),
            R"({"id":"r1","timestamp":10,"error":"e","stack":"s","appVersion":"0.6.8",)"
            R"("os":"linux","source":"web"})");
  call("db_clear_crash_reports");
  EXPECT_EQ(call("db_get_crash_reports"), json::array());
}

TEST_F(CoreFixture, RemoveContactNeedsNoIdentity) {
  {
    auto guard = state_.db->lock();
    ASSERT_TRUE(
        (*guard)->exec("INSERT INTO contacts (peer_id, display_name) VALUES ('p', 'P')").ok());
  }
  call("db_remove_contact", {{"peerId", "p"}});
  call("db_remove_contact", {{"peerId", "p"}});
  auto guard = state_.db->lock();
  EXPECT_EQ(*(*guard)->query_int("SELECT count(*) FROM contacts"), 0);
}

TEST_F(CoreFixture, StoreFailuresCarrySqliteReasons) {
  {
    auto guard = state_.db->lock();
    ASSERT_TRUE((*guard)->exec("DROP TABLE app_settings; DROP TABLE group_members;").ok());
  }
  EXPECT_EQ(call_error("db_set_app_setting", {{"key", "k"}, {"value", "v"}}),
            "set app setting failed: no such table: app_settings");
  EXPECT_EQ(call_error("db_get_app_setting", {{"key", "k"}}),
            "get app setting failed: no such table: app_settings");
  // Without the table the switch reads as off rather than failing.
  EXPECT_EQ(call("db_get_crash_reporting_enabled"), false);
  // The member insert fails and takes the group row with it.
  EXPECT_EQ(call_error("db_create_group", {{"id", "g"}, {"name", "n"}, {"members", {"a"}}}),
            "add group member failed: no such table: group_members");
  {
    auto guard = state_.db->lock();
    EXPECT_EQ(*(*guard)->query_int("SELECT count(*) FROM groups"), 0);
    ASSERT_TRUE((*guard)->exec("INSERT INTO groups (id, name) VALUES ('g', 'n')").ok());
  }
  EXPECT_EQ(call_error("db_delete_group", {{"id", "g"}}),
            "delete group members failed: no such table: group_members");
  EXPECT_EQ(call_error("db_get_groups"), "prepare members failed: no such table: group_members");
}

}  // namespace
}  // namespace kelvoran
