// The five replication commands over the bridge, with and without the extension.
#include <algorithm>

#include "replication_fixture.h"

namespace kelvoran::testing {
namespace {

json message(const std::string& id, const std::string& body, int64_t timestamp = 1700000000123) {
  return {{"id", id},
          {"senderPeerId", "alice"},
          {"senderName", "Alice"},
          {"recipientPeerId", "bob"},
          {"body", body},
          {"timestamp", timestamp},
          {"encrypted", true},
          {"expiresAt", 42}};
}

json changes_for(Device& from, Device& to, int64_t since = 0) {
  return from.call("db_get_changes_since",
                   {{"peerSiteId", to.call("db_get_site_id")}, {"sinceVersion", since}});
}

int64_t apply_all(Device& to, const json& changes) {
  return to.call("db_apply_changes", {{"changes", changes}}).get<int64_t>();
}

// A change as the bridge carries it, for hand-written cases.
json change(const std::string& pk, const std::string& cid, const json& val,
            const std::string& site = "000102030405060708090A0B0C0D0E0F") {
  return {{"table", "messages"}, {"pk", pk},       {"cid", cid}, {"val", val}, {"colVersion", 1},
          {"dbVersion", 1},      {"siteId", site}, {"cl", 1},    {"seq", 0}};
}

constexpr const char* kPackedM1 = "X'010B026D31'";  // the key 'm1'

TEST(ReplicationCommands, SiteIdIsTheExtensionsUpperCaseHex) {
  Device device{InMemory{}};
  std::string site = device.call("db_get_site_id");
  ASSERT_EQ(site.size(), 32u);
  EXPECT_EQ(site.find_first_not_of("0123456789ABCDEF"), std::string::npos) << site;
  EXPECT_EQ(device.call("db_get_site_id"), site);
  EXPECT_NE(Device(InMemory{}).call("db_get_site_id"), site);
}

TEST(ReplicationCommands, AMessageArrivesWithItsIntegerColumnsAsIntegers) {
  Device a{InMemory{}};
  Device b{InMemory{}};
  ASSERT_EQ(a.call("db_add_message", {{"message", message("m1", "hi")}}), true);
  a.call("db_mark_delivered", {{"id", "m1"}, {"status", 2}});
  a.call("db_edit_message",
         {{"id", "m1"}, {"newBody", "hi!"}, {"encrypted", false}, {"editedAt", 1700000000999}});

  json changes = changes_for(a, b);
  ASSERT_FALSE(changes.empty());
  for (const json& c : changes) {
    EXPECT_EQ(c["pk"], kPackedM1);
    EXPECT_EQ(c["siteId"], a.call("db_get_site_id"));
    if (c["cid"] == "timestamp") EXPECT_EQ(c["val"], "1700000000123");
  }
  int64_t version = apply_all(b, changes);
  EXPECT_GT(version, 0);
  EXPECT_EQ(b.call("db_get_all_messages"), a.call("db_get_all_messages"));
  EXPECT_EQ(b.query_int("SELECT count(*) FROM messages WHERE typeof(timestamp) = 'integer' AND "
                        "typeof(encrypted) = 'integer' AND typeof(delivered) = 'integer' AND "
                        "typeof(edited_at) = 'integer' AND typeof(expires_at) = 'integer'"),
            1);

  // Nothing comes back: a's changes are a's, and b has nothing newer than what it answered.
  EXPECT_EQ(changes_for(b, a), json::array());
  EXPECT_EQ(b.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", version}}),
            json::array());
  EXPECT_EQ(apply_all(b, changes), version) << "applying again changes nothing";
}

TEST(ReplicationCommands, ChangesSinceSkipsOlderVersionsAndBadSites) {
  Device a{InMemory{}};
  a.call("db_add_message", {{"message", message("m1", "one")}});
  a.call("db_add_message", {{"message", message("m2", "two")}});
  json all = a.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}});
  json later = a.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 1}});
  ASSERT_FALSE(later.empty());
  EXPECT_LT(later.size(), all.size());
  for (const json& c : later) EXPECT_EQ(c["dbVersion"], 2);
  for (size_t i = 1; i < all.size(); ++i) {
    auto key = [](const json& c) {
      return std::pair(c["dbVersion"].get<int64_t>(), c["seq"].get<int64_t>());
    };
    EXPECT_LT(key(all[i - 1]), key(all[i]));
  }
  // unhex() of text that is not hex is NULL, which matches no site.
  EXPECT_EQ(a.call("db_get_changes_since", {{"peerSiteId", "not hex"}, {"sinceVersion", 0}}),
            json::array());
}

json changes_page(Device& from, int64_t since, const json& max_changes) {
  return from.call("db_get_changes_since",
                   {{"peerSiteId", "00"}, {"sinceVersion", since}, {"maxChanges", max_changes}});
}

// The distinct versions of `changes`, in order.
std::vector<int64_t> versions_of(const json& changes) {
  std::vector<int64_t> versions;
  for (const json& c : changes) {
    int64_t version = c["dbVersion"];
    if (versions.empty() || versions.back() != version) versions.push_back(version);
  }
  return versions;
}

// A feed of five versions: two new messages (many changes each), a delivery mark of each
// (one change each) and an edit (several changes). The feed holds each cell's latest change
// only, so every version here changes cells no later one does.
class BoundedChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    a.call("db_add_message", {{"message", message("m1", "hi")}});
    a.call("db_add_message", {{"message", message("m2", "ho")}});
    a.call("db_mark_delivered", {{"id", "m1"}, {"status", 1}});
    a.call("db_mark_delivered", {{"id", "m2"}, {"status", 1}});
    a.call("db_edit_message",
           {{"id", "m1"}, {"newBody", "hi!"}, {"encrypted", false}, {"editedAt", 5}});
    all = changes_page(a, 0, nullptr);
    v = versions_of(all);
    ASSERT_EQ(v.size(), 5u);
    for (int64_t version : v) {
      size.push_back(std::count_if(all.begin(), all.end(),
                                   [&](const json& c) { return c["dbVersion"] == version; }));
    }
    ASSERT_GT(size[0], 2);
    ASSERT_GT(size[1], 2);
    ASSERT_EQ(size[2], 1);
    ASSERT_EQ(size[3], 1);
    ASSERT_GT(size[4], 1);
  }

  Device a{InMemory{}};
  json all;
  std::vector<int64_t> v;     // the five versions
  std::vector<int64_t> size;  // changes per version
};

TEST_F(BoundedChanges, APageHoldsWholeVersionsUpToTheBoundAndAtLeastOne) {
  struct Case {
    int64_t since;
    int64_t max_changes;
    std::vector<int64_t> versions;
  };
  const int64_t first_two = size[0] + size[1];
  const std::vector<Case> cases = {
      {0, 1, {v[0]}},  // larger than the bound, so it comes alone and whole
      {0, size[0], {v[0]}},
      {0, size[0] + 1, {v[0]}},
      {0, first_two, {v[0], v[1]}},
      {0, first_two + 1, {v[0], v[1], v[2]}},
      {0, first_two + 2, {v[0], v[1], v[2], v[3]}},
      {0, first_two + 2 + size[4] - 1, {v[0], v[1], v[2], v[3]}},
      {0, first_two + 2 + size[4], v},
      {0, int64_t{1} << 40, v},
      {v[0], 1, {v[1]}},
      {v[1], 1, {v[2]}},
      {v[1], 2, {v[2], v[3]}},
      {v[3], 1, {v[4]}},
      {v[4], 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("since " + std::to_string(c.since) + ", max " + std::to_string(c.max_changes));
    json page = changes_page(a, c.since, c.max_changes);
    EXPECT_EQ(versions_of(page), c.versions);
    // A page is the start of the unbounded answer, change for change.
    json unbounded = changes_page(a, c.since, nullptr);
    ASSERT_LE(page.size(), unbounded.size());
    EXPECT_EQ(page, json(std::vector<json>(unbounded.begin(), unbounded.begin() + page.size())));
  }
  EXPECT_EQ(a.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}}), all)
      << "absent is unbounded";
}

TEST_F(BoundedChanges, PagingThroughTheFeedYieldsItWhole) {
  for (int64_t max_changes = 1; max_changes <= static_cast<int64_t>(all.size()) + 1;
       ++max_changes) {
    SCOPED_TRACE("max " + std::to_string(max_changes));
    json joined = json::array();
    int64_t since = 0;
    for (int pages = 0;; ++pages) {
      ASSERT_LT(pages, 20) << "paging does not end";
      json page = changes_page(a, since, max_changes);
      if (page.empty()) break;
      EXPECT_TRUE(static_cast<int64_t>(page.size()) <= max_changes || versions_of(page).size() == 1)
          << page.size() << " changes over " << versions_of(page).size() << " versions";
      for (const json& c : page) joined.push_back(c);
      since = page.back()["dbVersion"];
    }
    EXPECT_EQ(joined, all);
  }
}

TEST_F(BoundedChanges, ABoundBelowOneIsRefused) {
  const std::string text =
      "invalid args `maxChanges` for command `db_get_changes_since`: must be at least 1";
  for (const json& bad : {json(0), json(-3)}) {
    EXPECT_EQ(a.call_error("db_get_changes_since",
                           {{"peerSiteId", "00"}, {"sinceVersion", 0}, {"maxChanges", bad}}),
              text);
  }
  for (const json& bad : {json("5"), json(1.5)}) {
    EXPECT_EQ(a.call_error("db_get_changes_since",
                           {{"peerSiteId", "00"}, {"sinceVersion", 0}, {"maxChanges", bad}})
                  .rfind("invalid args `maxChanges` for command `db_get_changes_since`: ", 0),
              0u)
        << bad.dump();
  }
}

// Numbers leave as decimal text and the receiving column's affinity restores them exactly.
TEST(ReplicationCommands, NumbersTravelAsDecimalTextAndComeBackAsNumbers) {
  struct Case {
    const char* column;
    const char* literal;
    json exported;
  };
  const std::vector<Case> cases = {
      {"r", "0.1", "0.1"},
      {"r", "3.0", "3.0"},
      {"r", "-2.5e-300", "-2.5e-300"},
      {"r", "1e300", "1e+300"},
      {"r", "9e999", "9e999"},
      {"i", "42", "42"},
      {"i", "-9223372036854775808", "-9223372036854775808"},
      {"t", "'007'", "007"},
      {"t", "NULL", nullptr},
  };
  const char* schema =
      "CREATE TABLE measures (id TEXT NOT NULL PRIMARY KEY, r REAL, i INTEGER, t TEXT); "
      "SELECT crsql_as_crr('measures');";
  Device a{InMemory{}};
  Device b{InMemory{}};
  for (Device* d : {&a, &b}) d->with_db([&](Database& db) { ASSERT_TRUE(db.exec(schema).ok()); });
  for (size_t i = 0; i < cases.size(); ++i) {
    a.with_db([&](Database& db) {
      ASSERT_TRUE(db.exec("INSERT INTO measures (id, " + std::string(cases[i].column) +
                          ") VALUES ('" + std::to_string(i) + "', " + cases[i].literal + ")")
                      .ok());
    });
  }
  json changes = changes_for(a, b);
  size_t checked = 0;
  for (const json& c : changes) {
    size_t row = std::stoul(c["pk"].get<std::string>().substr(8, 2), nullptr, 16) - '0';
    if (c["cid"] != cases[row].column) continue;
    EXPECT_EQ(c["val"], cases[row].exported) << cases[row].literal;
    ++checked;
  }
  EXPECT_EQ(checked, cases.size());

  apply_all(b, changes);
  const std::string rows =
      "SELECT group_concat(quote(r) || typeof(r) || quote(i) || typeof(i) || quote(t) || "
      "typeof(t), ' ') FROM (SELECT * FROM measures ORDER BY id)";
  auto text = [&](Device& d) {
    return d.with_db([&](Database& db) {
      auto stmt = db.prepare(rows);
      EXPECT_TRUE(stmt.ok() && *stmt->step());
      return stmt->column_text(0);
    });
  };
  EXPECT_EQ(text(b), text(a));
}

TEST(ReplicationCommands, ABlobValueCannotBeExported) {
  Device a{InMemory{}};
  a.with_db([](Database& db) {
    ASSERT_TRUE(db.exec("CREATE TABLE raw (id TEXT NOT NULL PRIMARY KEY, v); SELECT "
                        "crsql_as_crr('raw'); INSERT INTO raw VALUES ('k', X'01');")
                    .ok());
  });
  EXPECT_EQ(a.call_error("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}}),
            "row read failed: Invalid column type Blob at index: 3, name: val");
}

TEST(ReplicationCommands, ApplyingNothingAnswersTheFeedsVersion) {
  Device a{InMemory{}};
  EXPECT_EQ(apply_all(a, json::array()), 0);
  a.call("db_add_message", {{"message", message("m1", "x")}});
  EXPECT_EQ(apply_all(a, json::array()), 1);
}

TEST(ReplicationCommands, AMissingMemberIsRefusedBeforeAnythingIsApplied) {
  Device a{InMemory{}};
  json first = change(kPackedM1, "body", "applied?");
  json second = change(kPackedM1, "sender_name", "x");
  second.erase("seq");
  EXPECT_EQ(a.call_error("db_apply_changes", {{"changes", {first, second}}}),
            "invalid args `changes` for command `db_apply_changes`: missing field `seq`");
  EXPECT_EQ(a.call("db_get_all_messages"), json::array());
}

TEST(ReplicationCommands, AFailingChangeKeepsTheOnesBeforeIt) {
  Device a{InMemory{}};
  json good = change(kPackedM1, "body", "kept");
  json absent_val = change("X'010B026D32'", "body", nullptr);
  absent_val.erase("val");
  json after = change("X'010B026D33'", "body", "never");
  EXPECT_EQ(a.call_error("db_apply_changes", {{"changes", {good, absent_val, after}}}),
            "failed to apply change: NOT NULL constraint failed: messages.body");
  json all = a.call("db_get_all_messages");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["id"], "m1");
  EXPECT_EQ(all[0]["body"], "kept");
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_EQ(a.call("db_add_message", {{"message", message("m4", "x")}}), true);
}

TEST(ReplicationCommands, BadChangesAnswerTheExtensionsText) {
  struct Case {
    json change;
    const char* error;
  };
  json huge = change(kPackedM1, "body", "x");
  huge["dbVersion"] = int64_t{1} << 60;
  json other_table = change(kPackedM1, "body", "x");
  other_table["table"] = "contacts";
  const std::vector<Case> cases = {
      {change(kPackedM1, "body", "x", "zz"), "crsql_changes: site_id must be a 16-byte blob"},
      {change("X'01'", "body", "x"), "crsql_changes: malformed primary key for table messages"},
      {change("m1", "body", "x"), "crsql_changes: malformed primary key for table messages"},
      {change(kPackedM1, "bodyx", "x"), "crsql_changes: no such column: messages.bodyx"},
      {other_table, "crsql_changes: no such replicated table: contacts"},
      {huge, "crsql_changes: db_version out of range"},
  };
  Device a{InMemory{}};
  for (const Case& c : cases) {
    EXPECT_EQ(a.call_error("db_apply_changes", {{"changes", {c.change}}}),
              std::string("failed to apply change: ") + c.error);
  }
  EXPECT_EQ(a.call("db_get_all_messages"), json::array());
  EXPECT_EQ(apply_all(a, json::array()), 0);
}

TEST(ReplicationCommands, AMessageOnTheDeletedListIsRemovedAgainAtOnce) {
  Device a{InMemory{}};
  Device b{InMemory{}};
  b.call("db_delete_single_message", {{"id", "m1"}});
  a.call("db_add_message", {{"message", message("m1", "zombie")}});
  a.call("db_add_message", {{"message", message("m2", "fine")}});
  apply_all(b, changes_for(a, b));
  json all = b.call("db_get_all_messages");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["id"], "m2");
  // The removal is b's own change, so it reaches a too.
  apply_all(a, changes_for(b, a));
  EXPECT_EQ(a.call("db_get_all_messages"), all);
}

TEST(ReplicationCommands, SyncStateKeepsOneRowPerPeer) {
  Device a{InMemory{}};
  EXPECT_EQ(a.call("db_get_cr_sync_states"), json::array());
  EXPECT_EQ(
      a.call("db_save_cr_sync_state", {{"peerId", "p1"}, {"siteId", "AA"}, {"lastSeenVersion", 3}}),
      nullptr);
  a.call("db_save_cr_sync_state", {{"peerId", "p1"}, {"siteId", "BB"}, {"lastSeenVersion", 9}});
  a.call("db_save_cr_sync_state", {{"peerId", "p2"}, {"siteId", ""}, {"lastSeenVersion", 0}});
  json states = a.call("db_get_cr_sync_states");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].dump(), R"({"peerId":"p1","siteId":"BB","lastSeenVersion":9})");
}

TEST(ReplicationCommands, WithoutTheExtensionFeedCommandsFailAndProgressWorks) {
  Device core{WithoutExtension{}};
  EXPECT_EQ(core.call_error("db_get_site_id"),
            "failed to prepare site_id query: no such function: crsql_site_id");
  EXPECT_EQ(core.call_error("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}}),
            "failed to prepare changes query: no such table: crsql_changes");
  EXPECT_EQ(core.call_error("db_apply_changes", {{"changes", json::array()}}),
            "failed to prepare apply changes: no such table: crsql_changes");
  core.call("db_save_cr_sync_state", {{"peerId", "p"}, {"siteId", "s"}, {"lastSeenVersion", 1}});
  EXPECT_EQ(core.call("db_get_cr_sync_states").size(), 1u);
}

}  // namespace
}  // namespace kelvoran::testing
