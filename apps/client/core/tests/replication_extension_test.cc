// The replication extension on its own: local recording, merge rules, key packing, bad
// input and the schema calls, over plain connections.
#include <sqlite3.h>

#include <optional>

#include "replication_fixture.h"

namespace kelvoran::testing {
namespace {

constexpr const char* kItems =
    "CREATE TABLE items (id TEXT NOT NULL PRIMARY KEY, body TEXT NOT NULL DEFAULT '', "
    "n INTEGER NOT NULL DEFAULT 0); SELECT crsql_as_crr('items');";

std::string text_of(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  if (!stmt.ok() || !*stmt->step()) return "<no row>";
  return stmt->column_text(0);
}

// The rows of `items`, as one text, for comparing replicas.
std::string items_of(Database& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(id || '=' || body || '/' || quote(n), ' '), '') "
                 "FROM (SELECT * FROM items ORDER BY id)");
}

class ReplicationExtension : public ::testing::Test {
 protected:
  Database open(const std::string& name) {
    Database db = open_replicated(dir_.path() / name);
    EXPECT_TRUE(db.exec(kItems).ok());
    return db;
  }

  TempDir dir_;
};

std::string cids(const std::vector<Change>& feed) {
  std::string out;
  for (const Change& c : feed) out += (out.empty() ? "" : ",") + c.cid;
  return out;
}

TEST_F(ReplicationExtension, RecordsLocalWritesCellByCell) {
  Database db = open("a.db");
  std::vector<unsigned char> site = site_of(db);
  ASSERT_EQ(site.size(), 16u);

  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k', 'hello', 5)").ok());
  std::vector<Change> feed = read_feed(db);
  ASSERT_EQ(cids(feed), "body,n");
  for (size_t i = 0; i < feed.size(); ++i) {
    EXPECT_EQ(feed[i].col_version, 1);
    EXPECT_EQ(feed[i].db_version, 1);
    EXPECT_EQ(feed[i].seq, static_cast<int64_t>(i));
    EXPECT_EQ(feed[i].cl, 1);
    EXPECT_EQ(feed[i].site_id, site);
  }
  EXPECT_EQ(std::get<std::string>(feed[0].val), "hello");
  EXPECT_EQ(std::get<int64_t>(feed[1].val), 5);

  // Only cells whose value changes are recorded; writing the same value records nothing.
  ASSERT_TRUE(db.exec("UPDATE items SET n = 6, body = 'hello' WHERE id = 'k'").ok());
  ASSERT_TRUE(db.exec("UPDATE items SET n = 6 WHERE id = 'k'").ok());
  feed = read_feed(db, 1);
  ASSERT_EQ(cids(feed), "n");
  EXPECT_EQ(feed[0].col_version, 2);
  EXPECT_EQ(feed[0].db_version, 2);

  // A delete leaves only the row sentinel, with an even causal length.
  ASSERT_TRUE(db.exec("DELETE FROM items WHERE id = 'k'").ok());
  feed = read_feed(db);
  ASSERT_EQ(cids(feed), "-1");
  EXPECT_EQ(feed[0].cl, 2);
  EXPECT_EQ(feed[0].db_version, 3);
  EXPECT_EQ(feed[0].val.index(), 0u) << "a sentinel carries no value";

  // Coming back starts a new life: odd causal length, cells from version 1 again.
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k', 'again', 1)").ok());
  feed = read_feed(db);
  ASSERT_EQ(cids(feed), "body,n");
  EXPECT_EQ(feed[0].cl, 3);
  EXPECT_EQ(feed[0].col_version, 1);
  EXPECT_EQ(feed[0].db_version, 4);
}

TEST_F(ReplicationExtension, OneTransactionIsOneVersion) {
  Database db = open("a.db");
  ASSERT_TRUE(db.exec("BEGIN; INSERT INTO items VALUES ('a', 'x', 1); INSERT INTO items VALUES "
                      "('b', 'y', 2); UPDATE items SET n = 3 WHERE id = 'a'; DELETE FROM items "
                      "WHERE id = 'b'; COMMIT;")
                  .ok());
  std::vector<Change> feed = read_feed(db);
  ASSERT_EQ(feed.size(), 3u);  // a.body, a.n (raised again), b's sentinel
  for (size_t i = 0; i < feed.size(); ++i) {
    EXPECT_EQ(feed[i].db_version, 1);
    if (i > 0) EXPECT_GT(feed[i].seq, feed[i - 1].seq);
  }
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('c', '', 0)").ok());
  EXPECT_EQ(feed_version(db), 2);
  // A rolled-back transaction leaves no trace and uses up no version for good.
  ASSERT_TRUE(db.exec("BEGIN; INSERT INTO items VALUES ('d', '', 0); ROLLBACK;").ok());
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('e', '', 0)").ok());
  EXPECT_EQ(feed_version(db), 3);
}

// Local row ('k', 'm', 5) with every cell at col_version 1, causal length 1; one change
// arrives. Each case names the state that must result.
struct MergeCase {
  const char* name;
  const char* cid;
  std::optional<std::string> val;
  int64_t col_version;
  int64_t cl;
  const char* expected_items;
  bool feed_moves;
};

class MergeRules : public ReplicationExtension, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeRules, DecideTheCell) {
  const MergeCase& c = GetParam();
  Database db = open("a.db");
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k', 'm', 5)").ok());
  int64_t before = feed_version(db);
  std::vector<unsigned char> remote(16, 0xAB);
  Change change{"items", read_feed(db)[0].pk, c.cid, SqlNull{}, c.col_version, 7, remote, c.cl, 0};
  if (c.val) change.val = *c.val;
  Status applied = apply_change(db, change);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(items_of(db), c.expected_items);
  EXPECT_EQ(feed_version(db) != before, c.feed_moves);
  if (c.feed_moves) {
    // A merged change keeps its author and takes a version at least as high as the one
    // it was given.
    std::vector<Change> feed = read_feed(db, before);
    ASSERT_FALSE(feed.empty());
    EXPECT_EQ(feed.back().site_id, remote);
    EXPECT_GE(feed.back().db_version, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRules,
    ::testing::Values(
        MergeCase{"HigherColVersionWinsWhateverTheValue", "body", "a", 2, 1, "k=a/5", true},
        MergeCase{"LowerColVersionIsIgnored", "n", "9", 0, 1, "k=m/5", false},
        MergeCase{"TieGoesToTheGreaterValue", "body", "z", 1, 1, "k=z/5", true},
        MergeCase{"TieWithASmallerValueIsIgnored", "body", "a", 1, 1, "k=m/5", false},
        MergeCase{"EqualValueChangesNothing", "body", "m", 1, 1, "k=m/5", false},
        // '10' sorts before '5' as text; the INTEGER column's affinity makes it 10.
        MergeCase{"ValuesCompareAfterTheColumnAffinity", "n", "10", 1, 1, "k=m/10", true},
        MergeCase{"ANumberArrivingAsTextIsStoredAsANumber", "n", "4", 2, 1, "k=m/4", true},
        MergeCase{"EvenCausalLengthDeletes", "-1", std::nullopt, 2, 2, "", true},
        MergeCase{"ALaterLifeRecreatesTheRow", "body", "q", 1, 3, "k=q/5", true},
        MergeCase{"ASentinelOfTheSameLifeIsIgnored", "-1", std::nullopt, 1, 1, "k=m/5", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplicationExtension, AnOlderLifeOfTheRowIsIgnored) {
  Database a = open("a.db");
  Database b = open("b.db");
  ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k', 'first', 1)").ok());
  sync(a, b);
  std::vector<Change> first_life = read_feed(a);
  ASSERT_TRUE(a.exec("DELETE FROM items WHERE id = 'k'").ok());
  std::vector<Change> deletion = read_feed(a);
  ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k', 'second', 2)").ok());
  sync(a, b);
  EXPECT_EQ(items_of(b), "k=second/2");
  // Late copies of the first life and of its deletion change nothing.
  int64_t before = feed_version(b);
  for (const Change& c : first_life) ASSERT_TRUE(apply_change(b, c).ok());
  for (const Change& c : deletion) ASSERT_TRUE(apply_change(b, c).ok());
  EXPECT_EQ(items_of(b), "k=second/2");
  EXPECT_EQ(feed_version(b), before);
}

TEST_F(ReplicationExtension, ALaterLifeReplacesEveryCellOfTheEarlierOne) {
  Database a = open("a.db");
  Database b = open("b.db");
  ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k', 'first', 1)").ok());
  sync(a, b);
  // b edits the first life (its clock for n moves ahead) while a deletes and recreates.
  ASSERT_TRUE(b.exec("UPDATE items SET n = 50 WHERE id = 'k'").ok());
  ASSERT_TRUE(b.exec("UPDATE items SET n = 60 WHERE id = 'k'").ok());
  ASSERT_TRUE(a.exec("DELETE FROM items WHERE id = 'k'").ok());
  ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k', 'second', 2)").ok());
  sync(a, b);
  sync(b, a);
  EXPECT_EQ(items_of(b), "k=second/2");
  EXPECT_EQ(items_of(a), "k=second/2");
}

TEST_F(ReplicationExtension, ForwardsAThirdSitesChangesUnderTheirAuthor) {
  Database a = open("a.db");
  Database b = open("b.db");
  Database c = open("c.db");
  ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k', 'from a', 1)").ok());
  sync(a, b);
  sync(b, c);  // c never talks to a
  EXPECT_EQ(items_of(c), "k=from a/1");
  for (const Change& change : read_feed(c)) EXPECT_EQ(change.site_id, site_of(a));
  // b's answer to a holds nothing: everything b has came from a.
  EXPECT_EQ(*b.query_int("SELECT count(*) FROM crsql_changes WHERE site_id != X'" +
                         text_of(a, "SELECT hex(crsql_site_id())") + "'"),
            0);
  // Applying everything again anywhere is a no-op.
  int64_t before = feed_version(c);
  sync(a, c);
  sync(b, c);
  EXPECT_EQ(feed_version(c), before);
}

TEST_F(ReplicationExtension, MergedVersionsStayAboveTheIncomingOnes) {
  Database a = open("a.db");
  Database b = open("b.db");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k" + std::to_string(i) + "', '', 0)").ok());
  }
  ASSERT_TRUE(b.exec("INSERT INTO items VALUES ('local', '', 0)").ok());
  std::vector<Change> sent = read_feed(a);
  sync(a, b);
  for (const Change& merged : read_feed(b)) {
    for (const Change& original : sent) {
      if (original.pk == merged.pk && original.cid == merged.cid) {
        EXPECT_GE(merged.db_version, original.db_version);
      }
    }
  }
  ASSERT_TRUE(b.exec("UPDATE items SET body = 'later' WHERE id = 'local'").ok());
  EXPECT_GT(read_feed(b).back().db_version, 5);
}

TEST_F(ReplicationExtension, DbVersionIsTheFeedsHighestVersion) {
  Database a = open("a.db");
  Database b = open("b.db");
  auto highest = [](Database& db) {
    return *db.query_int("SELECT coalesce(max(db_version), 0) FROM crsql_changes");
  };
  EXPECT_EQ(*a.query_int("SELECT crsql_db_version()"), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(a.exec("INSERT INTO items VALUES ('k" + std::to_string(i) + "', '', 0)").ok());
  }
  ASSERT_TRUE(a.exec("DELETE FROM items WHERE id = 'k1'").ok());
  ASSERT_TRUE(b.exec("INSERT INTO items VALUES ('local', '', 0)").ok());
  sync(a, b);
  for (Database* db : {&a, &b}) {
    EXPECT_EQ(*db->query_int("SELECT crsql_db_version()"), highest(*db));
  }
  EXPECT_EQ(*a.query_int("SELECT crsql_db_version()"), 5);
}

// Primary keys of every storage class, packed and read back on another replica.
struct PackCase {
  const char* name;
  const char* key_sql;  // the key as an SQL literal
  const char* packed;   // quote() of the packed key
};

class KeyPacking : public ReplicationExtension, public ::testing::WithParamInterface<PackCase> {};

TEST_P(KeyPacking, PacksAndUnpacks) {
  const PackCase& c = GetParam();
  const char* table =
      "CREATE TABLE keyed (id NOT NULL PRIMARY KEY, v); SELECT crsql_as_crr('keyed');";
  Database a = open_replicated(dir_.path() / "a.db");
  Database b = open_replicated(dir_.path() / "b.db");
  ASSERT_TRUE(a.exec(table).ok());
  ASSERT_TRUE(b.exec(table).ok());
  ASSERT_TRUE(a.exec(std::string("INSERT INTO keyed VALUES (") + c.key_sql + ", 'v')").ok());
  EXPECT_EQ(text_of(a, "SELECT quote(pk) FROM crsql_changes"), c.packed);
  sync(a, b);
  EXPECT_EQ(text_of(b, "SELECT quote(id) FROM keyed"), text_of(a, "SELECT quote(id) FROM keyed"));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, KeyPacking,
    ::testing::Values(PackCase{"Text", "'hello'", "X'010B0568656C6C6F'"},
                      PackCase{"EmptyText", "''", "X'010B00'"}, PackCase{"Zero", "0", "X'010900'"},
                      PackCase{"One", "1", "X'010901'"}, PackCase{"MinusOne", "-1", "X'0109FF'"},
                      PackCase{"TwoBytes", "128", "X'01110080'"},
                      PackCase{"Largest", "9223372036854775807", "X'01417FFFFFFFFFFFFFFF'"},
                      PackCase{"Smallest", "-9223372036854775808", "X'01418000000000000000'"},
                      PackCase{"Real", "1.5", "X'01423FF8000000000000'"},
                      PackCase{"Blob", "X'00FF'", "X'010C0200FF'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplicationExtension, PacksCompositeKeysInKeyOrder) {
  Database a = open_replicated(dir_.path() / "a.db");
  ASSERT_TRUE(a.exec("CREATE TABLE pairs (v, b INTEGER NOT NULL, a TEXT NOT NULL, PRIMARY KEY (a, "
                     "b)); SELECT crsql_as_crr('pairs'); INSERT INTO pairs VALUES ('x', 7, 'p');")
                  .ok());
  EXPECT_EQ(text_of(a, "SELECT quote(pk) FROM crsql_changes"), "X'020B01700907'");
}

TEST_F(ReplicationExtension, AcceptsTheKeyAsItsQuotedText) {
  Database db = open("a.db");
  std::vector<unsigned char> remote(16, 0x01);
  ASSERT_TRUE(
      execute(db, "apply",
              "INSERT INTO crsql_changes VALUES ('items', ?1, 'body', 'hi', 1, 1, ?2, 1, 0)",
              {std::string("x'010b0568656c6c6f'"), remote})
          .ok());
  EXPECT_EQ(items_of(db), "hello=hi/0");
}

// Each bad change is refused with a text and leaves the database as it was.
struct BadChange {
  const char* name;
  const char* values;  // the VALUES row of the insert
  const char* error;
};

class RefusedChanges : public ReplicationExtension,
                       public ::testing::WithParamInterface<BadChange> {};

TEST_P(RefusedChanges, LeaveTheDatabaseUntouched) {
  const BadChange& c = GetParam();
  Database db = open("a.db");
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k', 'm', 5)").ok());
  int64_t before = feed_version(db);
  Status applied = db.exec(std::string("INSERT INTO crsql_changes VALUES ") + c.values);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), c.error);
  EXPECT_EQ(items_of(db), "k=m/5");
  EXPECT_EQ(feed_version(db), before);
}

#define SITE "X'000102030405060708090A0B0C0D0E0F'"
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedChanges,
    ::testing::Values(
        BadChange{"UnknownTable", "('nope', X'010B016B', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: no such replicated table: nope"},
        BadChange{"UnknownColumn", "('items', X'010B016B', 'zz', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: no such column: items.zz"},
        BadChange{"KeyColumnAsCell", "('items', X'010B016B', 'id', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: no such column: items.id"},
        BadChange{"TruncatedKey", "('items', X'010B05686F', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"TrailingBytes", "('items', X'010B016B00', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"WrongColumnCount",
                  "('items', X'020B016B0901', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"UnknownTypeTag", "('items', X'0107', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"NullKey", "('items', X'0105', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"KeyTextNotALiteral", "('items', 'k', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"KeyLiteralNotHex", "('items', 'X''01ZZ''', 'body', 'x', 9, 1, " SITE ", 1, 0)",
                  "crsql_changes: malformed primary key for table items"},
        BadChange{"SiteNotHex", "('items', X'010B016B', 'body', 'x', 9, 1, unhex('zz'), 1, 0)",
                  "crsql_changes: site_id must be a 16-byte blob"},
        BadChange{"ShortSite", "('items', X'010B016B', 'body', 'x', 9, 1, X'0102', 1, 0)",
                  "crsql_changes: site_id must be a 16-byte blob"},
        BadChange{"TextVersion", "('items', X'010B016B', 'body', 'x', '9', 1, " SITE ", 1, 0)",
                  "crsql_changes: col_version must be an integer"},
        BadChange{"ZeroCausalLength", "('items', X'010B016B', 'body', 'x', 9, 1, " SITE ", 0, 0)",
                  "crsql_changes: cl out of range"},
        BadChange{"HugeDbVersion",
                  "('items', X'010B016B', 'body', 'x', 9, 9007199254740992, " SITE ", 1, 0)",
                  "crsql_changes: db_version out of range"},
        BadChange{"NullIntoNotNull", "('items', X'010B016B', 'body', NULL, 9, 1, " SITE ", 1, 0)",
                  "NOT NULL constraint failed: items.body"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef SITE

TEST_F(ReplicationExtension, FeedIsReadOnlyApartFromInserts) {
  Database db = open("a.db");
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k', 'm', 5)").ok());
  EXPECT_EQ(db.exec("DELETE FROM crsql_changes").error(),
            "crsql_changes: only inserts are supported");
  EXPECT_EQ(db.exec("UPDATE crsql_changes SET val = 'x'").error(),
            "crsql_changes: only inserts are supported");
}

TEST_F(ReplicationExtension, FeedFiltersAndOrders) {
  Database db = open("a.db");
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k" + std::to_string(i) + "', 'b', 1)").ok());
  }
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM crsql_changes WHERE db_version > 2"), 4);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM crsql_changes WHERE db_version >= 2"), 6);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM crsql_changes WHERE db_version = 3"), 2);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM crsql_changes WHERE db_version < 2"), 2);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM crsql_changes WHERE db_version > 1.5"), 6);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM crsql_changes WHERE db_version > 'x'"), 0);
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(db_version || ':' || seq, ' ') FROM (SELECT * FROM "
                    "crsql_changes ORDER BY db_version DESC, seq DESC)"),
            "4:1 4:0 3:1 3:0 2:1 2:0 1:1 1:0");
  EXPECT_EQ(feed_version(db), 4);
}

TEST_F(ReplicationExtension, AsCrrChecksTheKeyAndBackfillsOnce) {
  Database db = open_replicated(dir_.path() / "a.db");
  ASSERT_TRUE(db.exec("CREATE TABLE loose (a TEXT PRIMARY KEY, b); CREATE TABLE keyless (a, b); "
                      "CREATE TABLE rows (id INTEGER PRIMARY KEY, b);"
                      "INSERT INTO rows VALUES (1, 'one'), (2, 'two');")
                  .ok());
  EXPECT_EQ(db.exec("SELECT crsql_as_crr('loose')").error(),
            "the primary key of a replicated table must be NOT NULL: loose.a");
  EXPECT_EQ(db.exec("SELECT crsql_as_crr('keyless')").error(),
            "a replicated table needs a primary key: keyless");
  EXPECT_EQ(db.exec("SELECT crsql_as_crr('missing')").error(), "no such table: missing");
  // Existing rows enter the feed in one version; a second call changes nothing.
  ASSERT_TRUE(db.exec("SELECT crsql_as_crr('rows')").ok());
  ASSERT_TRUE(db.exec("SELECT crsql_as_crr('rows')").ok());
  std::vector<Change> feed = read_feed(db);
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[0].db_version, feed[1].db_version);
  ASSERT_TRUE(db.exec("INSERT INTO rows VALUES (3, 'three')").ok());
  EXPECT_EQ(read_feed(db).size(), 3u);
}

TEST_F(ReplicationExtension, AlterGivesExistingRowsTheNewColumn) {
  Database db = open("a.db");
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('a', 'x', 1), ('b', 'y', 2)").ok());
  ASSERT_TRUE(db.exec("DELETE FROM items WHERE id = 'b'").ok());
  ASSERT_TRUE(db.exec("BEGIN; SELECT crsql_begin_alter('items'); ALTER TABLE items ADD COLUMN "
                      "extra INTEGER NOT NULL DEFAULT 0; UPDATE items SET extra = 4; SELECT "
                      "crsql_commit_alter('items'); COMMIT;")
                  .ok());
  std::vector<Change> added = read_feed(db, 2);
  ASSERT_EQ(added.size(), 1u);  // the living row only; the update itself is not recorded
  EXPECT_EQ(added[0].cid, "extra");
  EXPECT_EQ(std::get<int64_t>(added[0].val), 4);
  // The rebuilt triggers see the new column.
  ASSERT_TRUE(db.exec("UPDATE items SET extra = 5 WHERE id = 'a'").ok());
  EXPECT_EQ(read_feed(db).back().cid, "extra");
  EXPECT_EQ(read_feed(db).back().col_version, 2);
  EXPECT_EQ(db.exec("SELECT crsql_commit_alter('items')").error(),
            "no crsql_begin_alter for table: items");
}

// An ALTER outside crsql_begin_alter/crsql_commit_alter (as an older schema step may do)
// must not stop replication: the new column merges at once and local writes go on.
TEST_F(ReplicationExtension, AColumnAddedWithoutTheBracketStillMerges) {
  Database db = open("a.db");
  ASSERT_TRUE(db.exec("INSERT INTO items VALUES ('k', 'm', 5)").ok());
  ASSERT_TRUE(db.exec("ALTER TABLE items ADD COLUMN extra INTEGER NOT NULL DEFAULT 0").ok());
  std::vector<unsigned char> remote(16, 0x07);
  Change change{"items", read_feed(db)[0].pk, "extra", std::string("3"), 1, 1, remote, 1, 0};
  Status applied = apply_change(db, change);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(*db.query_int("SELECT extra FROM items WHERE id = 'k'"), 3);
  ASSERT_TRUE(db.exec("UPDATE items SET body = 'q' WHERE id = 'k'").ok());
  EXPECT_EQ(read_feed(db).back().cid, "body");
}

TEST_F(ReplicationExtension, ConnectionsCloseCleanlyWithOrWithoutFinalize) {
  for (bool finalize : {false, true}) {
    sqlite3* raw = nullptr;
    std::string file = (dir_.path() / (finalize ? "f.db" : "n.db")).string();
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    ASSERT_EQ(sqlite3_load_extension(raw, extension_path().c_str(), nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kItems, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw, "INSERT INTO items VALUES ('k', 'v', 1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    if (finalize) {
      ASSERT_EQ(sqlite3_exec(raw, "SELECT crsql_finalize(); SELECT crsql_finalize();", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
    }
    // sqlite3_close (unlike _v2) refuses while any statement is left unfinalized.
    EXPECT_EQ(sqlite3_close(raw), SQLITE_OK);
  }
}

TEST_F(ReplicationExtension, KeepsItsSiteIdAndTriggersAcrossConnections) {
  std::vector<unsigned char> site;
  {
    Database db = open("a.db");
    site = site_of(db);
  }
  Database again = open_replicated(dir_.path() / "a.db");
  EXPECT_EQ(site_of(again), site);
  ASSERT_TRUE(again.exec("INSERT INTO items VALUES ('k', 'v', 1)").ok());
  EXPECT_EQ(read_feed(again).size(), 2u);
}

}  // namespace
}  // namespace kelvoran::testing
