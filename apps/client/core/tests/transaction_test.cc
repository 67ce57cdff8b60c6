#include "db/transaction.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core_fixture.h"
#include "db/query.h"

namespace kelvoran {
namespace {

using testing::CoreFixture;
using testing::TempDir;

int64_t count_rows(Database& db) { return *db.query_int("SELECT count(*) FROM t"); }

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_.path() / "t.db");
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(opened).value());
    ASSERT_TRUE(db_->exec("CREATE TABLE t (x INTEGER)").ok());
  }
  TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(TransactionTest, CommitKeepsTheWrites) {
  auto transaction = Transaction::begin(*db_);
  ASSERT_TRUE(transaction.ok());
  ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)").ok());
  EXPECT_TRUE(transaction->commit().ok());
  EXPECT_FALSE(transaction->active());
  EXPECT_EQ(count_rows(*db_), 2);
}

TEST_F(TransactionTest, LeavingScopeUncommittedRollsBack) {
  {
    auto transaction = Transaction::begin(*db_);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (1)").ok());
  }
  EXPECT_EQ(count_rows(*db_), 0);
  // The connection is usable again: nothing was left open.
  EXPECT_TRUE(Transaction::begin(*db_).ok());
}

TEST_F(TransactionTest, AnExceptionRollsBack) {
  try {
    auto transaction = Transaction::begin(*db_);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db_->exec("INSERT INTO t VALUES (1)").ok());
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count_rows(*db_), 0);
}

TEST_F(TransactionTest, TransactionsDoNotNest) {
  auto outer = Transaction::begin(*db_);
  ASSERT_TRUE(outer.ok());
  auto inner = Transaction::begin(*db_);
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
}

// A command that writes more than one statement, made to fail at a later statement by a
// temporary trigger; the database must be left exactly as it was.
struct FailingWrite {
  const char* name;
  const char* trigger;  // the body after "CREATE TEMP TRIGGER refuse "
  const char* command;
  json args;
  const char* error;
};

void PrintTo(const FailingWrite& c, std::ostream* out) { *out << c.name; }

class FailedWriteLeavesNoTrace : public CoreFixture,
                                 public ::testing::WithParamInterface<FailingWrite> {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    for (const char* id : {"01", "02", "03"}) {
      call("db_add_message", {{"message",
                               {{"id", id},
                                {"senderPeerId", "a"},
                                {"senderName", "A"},
                                {"recipientPeerId", std::string(id) == "03" ? "c" : "b"},
                                {"body", "hi"},
                                {"timestamp", 1}}}});
    }
    call("db_create_group", {{"id", "g"}, {"name", "G"}, {"members", {"a", "b"}}});
    call("db_save_group_key", {{"groupId", "g"}, {"symmetricKey", "k"}});
    auto guard = state_.db->lock();
    ASSERT_TRUE((*guard)
                    ->exec("INSERT INTO deleted_messages (id, deleted_at) VALUES ('old', 1), "
                           "('new', strftime('%s', 'now'))")
                    .ok());
  }

  std::string snapshot() {
    auto guard = state_.db->lock();
    auto rows = select_texts(
        **guard,
        "SELECT 'messages=' || coalesce((SELECT group_concat(id || '/' || delivered) FROM "
        "(SELECT * FROM messages ORDER BY id)), '') || ' deleted=' || coalesce((SELECT "
        "group_concat(id) FROM (SELECT id FROM deleted_messages ORDER BY id)), '') || "
        "' groups=' || coalesce((SELECT group_concat(id) FROM groups), '') || ' members=' || "
        "coalesce((SELECT group_concat(peer_id) FROM (SELECT peer_id FROM group_members ORDER "
        "BY peer_id)), '') || ' keys=' || coalesce((SELECT group_concat(group_id) FROM "
        "group_keys), '')");
    EXPECT_TRUE(rows.ok());
    return rows.ok() && rows->size() == 1 ? (*rows)[0] : "";
  }
};

TEST_P(FailedWriteLeavesNoTrace, AndAnswersTheFailure) {
  const FailingWrite& c = GetParam();
  std::string before = snapshot();
  {
    auto guard = state_.db->lock();
    ASSERT_TRUE((*guard)->exec(std::string("CREATE TEMP TRIGGER refuse ") + c.trigger).ok());
  }
  EXPECT_EQ(call_error(c.command, c.args), c.error);
  EXPECT_EQ(snapshot(), before);
}

#define REFUSE " BEGIN SELECT RAISE(ABORT, 'refused'); END"

INSTANTIATE_TEST_SUITE_P(
    EveryMultiStatementWrite, FailedWriteLeavesNoTrace,
    ::testing::Values(FailingWrite{"CreateGroupSecondMember",
                                   "BEFORE INSERT ON group_members WHEN NEW.peer_id = 'd'" REFUSE,
                                   "db_create_group",
                                   {{"id", "g2"}, {"name", "H"}, {"members", {"c", "d"}}},
                                   "add group member failed: refused"},
                      FailingWrite{"DeleteGroupRow",
                                   "BEFORE DELETE ON groups" REFUSE,
                                   "db_delete_group",
                                   {{"id", "g"}},
                                   "delete group failed: refused"},
                      FailingWrite{"DeleteGroupKey",
                                   "BEFORE DELETE ON group_keys" REFUSE,
                                   "db_delete_group",
                                   {{"id", "g"}},
                                   "delete group key failed: refused"},
                      FailingWrite{"DeleteSingleMessage",
                                   "BEFORE DELETE ON messages" REFUSE,
                                   "db_delete_single_message",
                                   {{"id", "01"}},
                                   "delete message failed: refused"},
                      FailingWrite{"DeleteConversation",
                                   "BEFORE DELETE ON messages" REFUSE,
                                   "db_delete_messages_for_peer",
                                   {{"peerId1", "a"}, {"peerId2", "b"}},
                                   "delete peer messages failed: refused"},
                      FailingWrite{"ClearMessages", "BEFORE DELETE ON messages" REFUSE,
                                   "db_clear_messages", json::object(),
                                   "clear messages failed: refused"},
                      FailingWrite{"PruneExcessAfterOld",
                                   "BEFORE DELETE ON deleted_messages WHEN OLD.id = 'new'" REFUSE,
                                   "db_prune_deleted_ids",
                                   {{"maxKeep", 0}},
                                   "prune excess deleted IDs failed: refused"},
                      FailingWrite{"MarkDeliveredBatchSecond",
                                   "BEFORE UPDATE ON messages WHEN NEW.id = '02'" REFUSE,
                                   "db_mark_delivered_batch",
                                   {{"ids", {"01", "02"}}, {"status", 2}},
                                   "mark delivered batch failed: refused"}),
    [](const ::testing::TestParamInfo<FailingWrite>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvoran
