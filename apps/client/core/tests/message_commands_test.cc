/*
 * Drives the message store commands end to end through a core fixture: adding rows, conversation
 * and ID queries, paging, windows, edits and delivery marks, deletions with their blocklist,
 * reactions, the search index, pruning and backup. Rows are added in ascending ID order, and most
 * assertions depend on answers also coming back in ascending ID order. message() builds a minimal
 * row, ids_of reduces any answer to its IDs, and row_value builds the exact row text expected
 * back. Some tests take the database lock directly to insert rows the commands would not write, or
 * to drop a table, and then check what the commands do.
 */
#include <gtest/gtest.h>

#include "commands/path_grants.h"
#include "core_fixture.h"

namespace kelvoran {
namespace {

using testing::CoreFixture;

// Builds a row with only the required members, so every optional member falls back to its stored
// default; message("01", "a", "b") gives senderName "a-name" and timestamp 1000.
json message(const std::string& id, const std::string& from, const std::string& to,
             const std::string& body = "hello") {
  return {{"id", id},
          {"senderPeerId", from},
          {"senderName", from + "-name"},
          {"recipientPeerId", to},
          {"body", body},
          {"timestamp", 1000}};
}

std::vector<std::string> ids_of(const json& rows) {
  std::vector<std::string> ids;
  // Accepts both shapes of answer: plain ID strings, as db_get_message_ids returns, and row
  // objects, whose "id" member is taken.
  for (const json& row : rows)
    ids.push_back(row.is_string() ? row.get<std::string>() : row["id"].get<std::string>());
  return ids;
}

class MessageStore : public CoreFixture {
 protected:
  // The boolean result is dropped here; a duplicate ID answers false rather than failing, so
  // reseeding an existing ID is silent.
  void add(const json& m) { call("db_add_message", {{"message", m}}); }
  // Two conversations, a-b and a-c, and one group message.
  void seed() {
    add(message("01", "a", "b"));
    add(message("02", "b", "a"));
    add(message("03", "a", "c"));
    add(message("04", "a", "group-g1"));
  }
};

TEST_F(MessageStore, AddKeepsTheFirstRowAndFillsDefaults) {
  EXPECT_EQ(call("db_add_message", {{"message", message("01", "a", "b", "first")}}), true);
  // A second add with the same ID answers false and leaves the first body in place, as the
  // single-row dump below confirms.
  EXPECT_EQ(call("db_add_message", {{"message", message("01", "a", "b", "second")}}), false);
  json rows = call("db_get_all_messages");
  ASSERT_EQ(rows.size(), 1u);
  // The dump fixes both the member order and the defaults an absent member takes: encrypted false,
  // messageType "text", empty replyTo, and zero for editedAt, deliveryStatus and expiresAt.
  EXPECT_EQ(rows[0].dump(),
            R"({"id":"01","senderPeerId":"a","senderName":"a-name","recipientPeerId":"b",)"
            R"("body":"first","timestamp":1000,"encrypted":false,"messageType":"text",)"
            R"("replyTo":"","edited":false,"editedAt":0,"deliveryStatus":0,"expiresAt":0})");

  json full = message("02", "a", "b");
  full.update(
      {{"encrypted", true}, {"messageType", "file-offer"}, {"replyTo", "01"}, {"expiresAt", 9}});
  add(full);
  // Rows after "01" start with "02", so element 0 is the full row just added.
  json row = call("db_get_messages_since", {{"lastId", "01"}})[0];
  EXPECT_EQ(row["encrypted"], true);
  EXPECT_EQ(row["messageType"], "file-offer");
  EXPECT_EQ(row["replyTo"], "01");
  EXPECT_EQ(row["expiresAt"], 9);
}

TEST_F(MessageStore, QueriesByConversationAndId) {
  seed();
  // An empty lastId answers every row; the last ID answers an empty array because nothing sorts
  // after it.
  EXPECT_EQ(ids_of(call("db_get_messages_since", {{"lastId", ""}})),
            (std::vector<std::string>{"01", "02", "03", "04"}));
  EXPECT_EQ(call("db_get_messages_since", {{"lastId", "04"}}), json::array());
  // Swapping the peers gives the same conversation: both directions between a and b, and neither
  // the a-c row nor the group row.
  EXPECT_EQ(ids_of(call("db_get_messages", {{"peerId1", "b"}, {"peerId2", "a"}})),
            (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(ids_of(call("db_get_message_ids", {{"peerId1", "a"}, {"peerId2", "b"}})),
            (std::vector<std::string>{"01", "02"}));
  // Missing means in the a-b conversation but absent from knownIds; an empty knownIds answers the
  // whole conversation.
  EXPECT_EQ(ids_of(call("db_get_missing_messages",
                        {{"peerId1", "a"}, {"peerId2", "b"}, {"knownIds", {"01"}}})),
            (std::vector<std::string>{"02"}));
  EXPECT_EQ(call("db_get_missing_messages",
                 {{"peerId1", "a"}, {"peerId2", "b"}, {"knownIds", {"01", "02"}}}),
            json::array());
  EXPECT_EQ(ids_of(call("db_get_missing_messages",
                        {{"peerId1", "a"}, {"peerId2", "b"}, {"knownIds", json::array()}})),
            (std::vector<std::string>{"01", "02"}));

  auto peers = call("db_get_peer_ids_with_messages").get<std::vector<std::string>>();
  // Sorted because the answer order is not asserted; the group recipient "group-g1" does not
  // appear among the peers.
  std::sort(peers.begin(), peers.end());
  EXPECT_EQ(peers, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MessageStore, AllMessagesWithALimitAnswerTheNewestInOrder) {
  seed();
  std::string whole = call("db_get_all_messages").dump();
  // A null limit, a limit equal to the row count and an oversized limit all answer the same bytes
  // as no limit at all.
  EXPECT_EQ(call("db_get_all_messages", {{"limit", nullptr}}).dump(), whole);
  EXPECT_EQ(call("db_get_all_messages", {{"limit", 4}}).dump(), whole);
  EXPECT_EQ(call("db_get_all_messages", {{"limit", 50000}}).dump(), whole);
  // Limit 2 keeps the two newest rows of the four, yet returns them oldest first, so newest[0] is
  // row 2 of the full answer.
  json newest = call("db_get_all_messages", {{"limit", 2}});
  EXPECT_EQ(ids_of(newest), (std::vector<std::string>{"03", "04"}));
  EXPECT_EQ(newest[0].dump(), call("db_get_all_messages")[2].dump());
  EXPECT_EQ(ids_of(call("db_get_all_messages", {{"limit", 1}})), (std::vector<std::string>{"04"}));
  // Zero and negative limits are refused with the same message.
  for (json bad : {json(0), json(-5)}) {
    EXPECT_EQ(call_error("db_get_all_messages", {{"limit", bad}}),
              "invalid args `limit` for command `db_get_all_messages`: must be at least 1");
  }
  // rfind(prefix, 0) == 0 is a prefix check; only the start of a type error's text is fixed here.
  EXPECT_EQ(call_error("db_get_all_messages", {{"limit", "2"}})
                .rfind("invalid args `limit` for command `db_get_all_messages`: ", 0),
            0u);
}

// Pages of one conversation, newest first, each page in ascending ID order.
TEST_F(MessageStore, MessagesBeforePagesOneConversation) {
  seed();
  // Adds two more a-b rows (05, 08), a c-b row and a group row, so the a-b conversation is 01, 02,
  // 05, 08.
  add(message("05", "b", "a"));
  add(message("06", "c", "b"));
  add(message("07", "b", "group-g1"));
  add(message("08", "a", "b"));
  struct Case {
    json args;
    std::vector<std::string> ids;
  };
  // "045" works because beforeId is compared as text: "02" < "045" < "05", so only 01 and 02
  // precede it and limit 1 keeps the newer, 02. A null peerId2 next to a groupId counts as absent,
  // and the group pages over rows addressed to "group-g1": 04 and 07.
  const Case cases[] = {
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", ""}, {"limit", 1000}},
       {"01", "02", "05", "08"}},
      {{{"peerId1", "b"}, {"peerId2", "a"}, {"beforeId", ""}, {"limit", 2}}, {"05", "08"}},
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", "05"}, {"limit", 2}}, {"01", "02"}},
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", "045"}, {"limit", 1}}, {"02"}},
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", "01"}, {"limit", 5}}, {}},
      {{{"peerId1", "a"}, {"peerId2", "nobody"}, {"beforeId", ""}, {"limit", 5}}, {}},
      {{{"peerId1", "a"},
        {"peerId2", nullptr},
        {"groupId", "group-g1"},
        {"beforeId", ""},
        {"limit", 1}},
       {"07"}},
      {{{"peerId1", "a"}, {"groupId", "group-g1"}, {"beforeId", "07"}, {"limit", 10}}, {"04"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(call("db_get_messages_before", c.args)), c.ids) << c.args.dump();
  }
  // The single row before "02" is 01; the whole row text must match the same row from
  // db_get_all_messages.
  json page = call("db_get_messages_before",
                   {{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", "02"}, {"limit", 1}});
  EXPECT_EQ(page.dump(), json::array({call("db_get_all_messages")[0]}).dump());
}

TEST_F(MessageStore, MessagesBeforeRefusesBadArguments) {
  seed();
  const std::string limit_text =
      "invalid args `limit` for command `db_get_messages_before`: must be between 1 and 1000";
  const std::string one_of =
      "command db_get_messages_before needs exactly one of peerId2 and groupId";
  struct Case {
    json args;
    std::string error;
  };
  // Limits must lie in 1..1000; null counts as absent for the one-of rule, so two nulls fail like
  // two absent keys, and both present also fail.
  const Case cases[] = {
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", ""}, {"limit", 0}}, limit_text},
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", ""}, {"limit", 1001}}, limit_text},
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"beforeId", ""}, {"limit", -1}}, limit_text},
      {{{"peerId1", "a"}, {"beforeId", ""}, {"limit", 5}}, one_of},
      {{{"peerId1", "a"},
        {"peerId2", nullptr},
        {"groupId", nullptr},
        {"beforeId", ""},
        {"limit", 5}},
       one_of},
      {{{"peerId1", "a"},
        {"peerId2", "b"},
        {"groupId", "group-g1"},
        {"beforeId", ""},
        {"limit", 5}},
       one_of},
      {{{"peerId1", "a"}, {"peerId2", "b"}, {"limit", 5}},
       "command db_get_messages_before missing required key beforeId"},
      {{{"peerId2", "b"}, {"beforeId", ""}, {"limit", 5}},
       "command db_get_messages_before missing required key peerId1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_error("db_get_messages_before", c.args), c.error) << c.args.dump();
  }
}

TEST_F(MessageStore, MessagesByIdsAnswerTheHeldRowsInIdOrder) {
  seed();
  // An ID holding a quote and a backslash checks that IDs are bound or escaped exactly.
  add(message("q\"uote\\d", "a", "b"));
  json many = json::array();
  // 999 absent IDs plus "03" make 1000 entries, the largest list accepted.
  for (int i = 0; i < 999; ++i) many.push_back("absent-" + std::to_string(i));
  many.push_back("03");
  struct Case {
    json ids;
    std::vector<std::string> answered;
  };
  // The answer is sorted by ID whatever the request order; repeats answer once and unknown IDs are
  // dropped. "01" sorts before the quoted ID, so it comes first.
  const Case cases[] = {
      {{"04", "01", "03"}, {"01", "03", "04"}},
      {{"02", "nope", "02"}, {"02"}},
      {{"nope"}, {}},
      {{"q\"uote\\d", "01"}, {"01", "q\"uote\\d"}},
      {many, {"03"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(call("db_get_messages_by_ids", {{"ids", c.ids}})), c.answered)
        << c.ids.dump().substr(0, 80);
  }
  // The same row shape, written the same way, as every other message query.
  json conversation = call("db_get_messages", {{"peerId1", "a"}, {"peerId2", "b"}});
  // IDs requested as 02, 01 answer as 01, 02, byte for byte the first two rows of the a-b
  // conversation.
  EXPECT_EQ(answer_text(*dispatch(state_, "db_get_messages_by_ids", {{"ids", {"02", "01"}}})),
            json::array({conversation[0], conversation[1]}).dump());
}

TEST_F(MessageStore, MessagesByIdsRefuseEmptyAndOversizedLists) {
  seed();
  const std::string bounds =
      "invalid args `ids` for command `db_get_messages_by_ids`: must hold between 1 and 1000 IDs";
  json too_many = json::array();
  // 1001 copies of one ID are refused, so the bound is on the list length before any repeats
  // collapse.
  for (int i = 0; i < 1001; ++i) too_many.push_back("01");
  EXPECT_EQ(call_error("db_get_messages_by_ids", {{"ids", json::array()}}), bounds);
  EXPECT_EQ(call_error("db_get_messages_by_ids", {{"ids", too_many}}), bounds);
  EXPECT_EQ(call_error("db_get_messages_by_ids"),
            "command db_get_messages_by_ids missing required key ids");
  // A string, an array holding a number and null are each refused with a type error under the same
  // prefix.
  for (const json& bad : {json("01"), json::array({1}), json(nullptr)}) {
    EXPECT_EQ(call_error("db_get_messages_by_ids", {{"ids", bad}})
                  .rfind("invalid args `ids` for command `db_get_messages_by_ids`: ", 0),
              0u)
        << bad.dump();
  }
}

// The row as a JSON value, members in answer order; absent optional members take their
// stored defaults.
json row_value(const json& m) {
  // edited, editedAt and deliveryStatus are written as constants because the inputs never set
  // them; the other optional members use the same defaults the store fills in.
  return {{"id", m["id"]},
          {"senderPeerId", m["senderPeerId"]},
          {"senderName", m["senderName"]},
          {"recipientPeerId", m["recipientPeerId"]},
          {"body", m["body"]},
          {"timestamp", m["timestamp"]},
          {"encrypted", m.value("encrypted", false)},
          {"messageType", m.value("messageType", std::string("text"))},
          {"replyTo", m.value("replyTo", std::string())},
          {"edited", false},
          {"editedAt", 0},
          {"deliveryStatus", 0},
          {"expiresAt", m.value("expiresAt", int64_t{0})}};
}

// The answer text is written while stepping the rows; it must be the very bytes the hosts
// wrote when they serialised the rows as JSON values.
TEST_F(MessageStore, AnswerTextIsTheSerialisedRows) {
  std::string controls;
  // Every control byte 0x01 to 0x1F plus DEL, so each escape the writer produces is compared with
  // the library's.
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f";
  json inputs = json::array();
  inputs.push_back(message("01", "a", "b", "plain"));
  inputs.push_back(message("02", "b", "a", "quote \" backslash \\ slash / " + controls));
  // Multibyte UTF-8 in sender and body checks that such text is written out as raw bytes, not
  // escaped.
  json full = message("03", "ä\xE2\x80\xA8", "b", "😀 héllo ∑ \xEF\xBF\xBF");
  full.update({{"encrypted", true},
               {"messageType", "file-offer"},
               {"replyTo", "0\"1"},
               {"expiresAt", -9'007'199'254'740'993},
               {"timestamp", 9'223'372'036'854'775'807}});
  inputs.push_back(full);
  // A row of empty strings checks that empty members are still written.
  inputs.push_back(message("04", "", "", ""));
  for (const json& m : inputs) add(m);
  json expected = json::array();
  for (const json& m : inputs) expected.push_back(row_value(m));
  {
    // Malformed UTF-8 can only arrive through replication; it is replaced as before.
    auto guard = state_.db->lock();
    // Inserted directly because db_add_message is not used for this text; the columns not named
    // take their table defaults, which the expected row below lists as empty strings and 0.
    ASSERT_TRUE((**guard)
                    .exec("INSERT INTO messages (id, sender_name, body) VALUES ('05', "
                          "CAST(X'C3' AS TEXT), CAST(X'41FF42EDA080' AS TEXT))")
                    .ok());
  }
  expected.push_back(row_value({{"id", "05"},
                                {"senderPeerId", ""},
                                {"senderName", "\xC3"},
                                {"recipientPeerId", ""},
                                {"body",
                                 "A\xFF"
                                 "B\xED\xA0\x80"},
                                {"timestamp", 0}}));
  // Four-space indent off and ensure_ascii false give compact raw UTF-8; the replace handler swaps
  // invalid UTF-8 for U+FFFD instead of throwing.
  const std::string old_text = expected.dump(-1, ' ', false, json::error_handler_t::replace);

  auto answer = dispatch(state_, "db_get_all_messages", json::object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The answer must carry prewritten text, so the comparison below is of that text and not of a
  // reparsed value.
  ASSERT_NE(raw_json_text(*answer), nullptr);
  EXPECT_EQ(answer_text(*answer), old_text);

  // The other commands that return the whole table must produce identical bytes; limit 10 exceeds
  // the five rows.
  const std::vector<std::pair<const char*, json>> whole_answers = {
      {"db_get_messages_since", {{"lastId", ""}}}, {"db_get_all_messages", {{"limit", 10}}}};
  for (const auto& [command, args] : whole_answers) {
    EXPECT_EQ(answer_text(*dispatch(state_, command, args)), old_text) << command;
  }
  EXPECT_EQ(answer_text(*dispatch(state_, "db_get_messages", {{"peerId1", "a"}, {"peerId2", "b"}})),
            json::array({expected[0], expected[1]}).dump());
  // After the last row the answer is the literal "[]".
  EXPECT_EQ(answer_text(*dispatch(state_, "db_get_messages_since", {{"lastId", "05"}})), "[]");
}

// Far more known IDs than SQLite allows parameters in one statement (32,766).
TEST_F(MessageStore, MissingMessagesAnswerForAHundredThousandKnownIds) {
  seed();
  json known = json::array();
  // 100,000 unknown IDs plus "02" exceed the statement parameter limit, yet the answer is still
  // just "01".
  for (int i = 0; i < 100000; ++i) known.push_back("id" + std::to_string(i));
  known.push_back("02");
  EXPECT_EQ(ids_of(call("db_get_missing_messages",
                        {{"peerId1", "a"}, {"peerId2", "b"}, {"knownIds", known}})),
            (std::vector<std::string>{"01"}));
  // IDs that need escaping in the list are still matched exactly.
  add(message("q\"uote\\d", "a", "b"));
  // All three a-b IDs are known, so nothing is missing, and the quoted ID is not mismatched.
  EXPECT_EQ(
      ids_of(call("db_get_missing_messages",
                  {{"peerId1", "a"}, {"peerId2", "b"}, {"knownIds", {"01", "02", "q\"uote\\d"}}})),
      std::vector<std::string>{});
}

TEST_F(MessageStore, EditAndDeliveryOnlyRise) {
  seed();
  call("db_edit_message",
       {{"id", "01"}, {"newBody", "sealed"}, {"encrypted", true}, {"editedAt", 77}});
  // Editing an unknown ID is not an error and changes nothing.
  call("db_edit_message",
       {{"id", "nope"}, {"newBody", "x"}, {"encrypted", false}, {"editedAt", 1}});
  call("db_mark_delivered", {{"id", "01"}, {"status", 3}});
  // Status 1 after 3 leaves 3: delivery status only rises.
  call("db_mark_delivered", {{"id", "01"}, {"status", 1}});
  // Unknown IDs in a batch are skipped, and an empty batch succeeds.
  call("db_mark_delivered_batch", {{"ids", {"02", "03", "missing"}}, {"status", 2}});
  call("db_mark_delivered_batch", {{"ids", json::array()}, {"status", 2}});
  json rows = call("db_get_all_messages");
  EXPECT_EQ(rows[0]["body"], "sealed");
  EXPECT_EQ(rows[0]["encrypted"], true);
  EXPECT_EQ(rows[0]["edited"], true);
  EXPECT_EQ(rows[0]["editedAt"], 77);
  EXPECT_EQ(rows[0]["deliveryStatus"], 3);
  EXPECT_EQ(rows[1]["deliveryStatus"], 2);
  EXPECT_EQ(rows[2]["deliveryStatus"], 2);
  // Row 3 is 04, which no call marked, so it keeps the default 0.
  EXPECT_EQ(rows[3]["deliveryStatus"], 0);
}

TEST_F(MessageStore, DeletionsFillTheBlocklist) {
  seed();
  // Deleting an ID that was never stored still adds it to the blocklist.
  call("db_delete_single_message", {{"id", "never-stored"}});
  call("db_delete_single_message", {{"id", "03"}});
  // Removes 01 and 02 in both directions; 03 is already gone and the group row 04 stays.
  call("db_delete_messages_for_peer", {{"peerId1", "b"}, {"peerId2", "a"}});
  EXPECT_EQ(ids_of(call("db_get_all_messages")), (std::vector<std::string>{"04"}));
  auto deleted = call("db_get_deleted_message_ids").get<std::vector<std::string>>();
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"01", "02", "03", "never-stored"}));

  call("db_clear_messages");
  EXPECT_EQ(call("db_get_all_messages"), json::array());
  // Clearing blocklists the remaining 04, bringing the list to five.
  EXPECT_EQ(call("db_get_deleted_message_ids").size(), 5u);
  call("db_clear_messages");  // an empty table is fine
  call("db_clear_deleted_messages");
  EXPECT_EQ(call("db_get_deleted_message_ids"), json::array());
}

// Deleting a message leaves none of its plaintext behind: no search entry, no reaction.
struct DeletionCase {
  const char* command;
  json args;
  std::vector<std::string> left;  // IDs still searchable and reacted to
};

class MessageDeletion : public MessageStore, public ::testing::WithParamInterface<DeletionCase> {
 protected:
  void SetUp() override {
    MessageStore::SetUp();
    seed();
    // x9 is indexed and reacted to without a stored message, so only a clear removes it.
    for (const char* id : {"01", "02", "03", "04", "x9"}) {
      call("db_index_message", {{"message",
                                 {{"messageId", id},
                                  {"plaintextBody", std::string("secret ") + id},
                                  {"senderName", "Ann"},
                                  {"timestamp", 5}}}});
      call("db_add_reaction", {{"messageId", id}, {"emoji", "👍"}, {"peerId", "a"}});
    }
  }
  std::vector<std::string> searchable() {
    std::vector<std::string> ids;
    for (const json& hit : call("db_search_messages", {{"query", "secret"}}))
      ids.push_back(hit["messageId"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> reacted() {
    std::vector<std::string> ids;
    for (const json& r : call("db_get_all_reactions")) ids.push_back(r["messageId"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_P(MessageDeletion, RemovesSearchEntriesAndReactionsOfTheDeletedMessagesOnly) {
  // Each case runs one deletion command; afterwards the search and reaction sets must both equal
  // the IDs left.
  call(GetParam().command, GetParam().args);
  EXPECT_EQ(searchable(), GetParam().left);
  EXPECT_EQ(reacted(), GetParam().left);
}

// Clearing also drops x9's entries even though no row holds that ID.
INSTANTIATE_TEST_SUITE_P(EachDeletion, MessageDeletion,
                         ::testing::Values(DeletionCase{"db_delete_single_message",
                                                        {{"id", "03"}},
                                                        {"01", "02", "04", "x9"}},
                                           DeletionCase{"db_delete_messages_for_peer",
                                                        {{"peerId1", "b"}, {"peerId2", "a"}},
                                                        {"03", "04", "x9"}},
                                           DeletionCase{"db_clear_messages", json::object(), {}}));

// The search entries go before the reactions fail: the rollback must bring them back.
TEST_P(MessageDeletion, AFailedStepLeavesEverythingInPlace) {
  {
    auto guard = state_.db->lock();
    // Dropping the reactions table makes the reaction step fail after the search entries are
    // already gone.
    ASSERT_TRUE((**guard).exec("DROP TABLE message_reactions").ok());
  }
  EXPECT_EQ(call_error(GetParam().command, GetParam().args),
            "delete reactions failed: no such table: message_reactions");
  // All four rows, every search entry and an empty blocklist show the whole deletion rolled back
  // as one unit.
  EXPECT_EQ(call("db_get_all_messages").size(), 4u);
  EXPECT_EQ(searchable(), (std::vector<std::string>{"01", "02", "03", "04", "x9"}));
  EXPECT_EQ(call("db_get_deleted_message_ids"), json::array());
}

// A window around a message: its conversation only (either direction; a group's messages
// when addressed to a stored group), bounded on both sides, ascending.
struct WindowCase {
  const char* id;
  int before;
  int after;
  std::vector<std::string> expected;
};

class MessageWindow : public MessageStore, public ::testing::WithParamInterface<WindowCase> {
 protected:
  void SetUp() override {
    MessageStore::SetUp();
    // Creates group g1, so rows addressed to "g1" form a group conversation; a-b holds 01, 03, 05,
    // 07, 09, a-c holds 02 and 08, and g1 holds 04 and 06.
    call("db_create_group", {{"id", "g1"}, {"name", "Team"}, {"members", {"a", "b"}}});
    add(message("01", "a", "b"));
    add(message("02", "a", "c"));
    add(message("03", "b", "a"));
    add(message("04", "a", "g1"));
    add(message("05", "a", "b"));
    add(message("06", "b", "g1"));
    add(message("07", "b", "a"));
    add(message("08", "c", "a"));
    add(message("09", "a", "b"));
  }
};

TEST_P(MessageWindow, HoldsTheMessageAndItsConversationNeighbours) {
  const WindowCase& c = GetParam();
  EXPECT_EQ(ids_of(call("db_get_message_window",
                        {{"messageId", c.id}, {"before", c.before}, {"after", c.after}})),
            c.expected);
}

// Around 05 with 1 and 1 the window is 03, 05, 07; 500 on each side gives all of a-b; 0 and 0
// gives only the message; at either end of a-b the missing side is just shorter; 02 sees only a-c,
// 06 only g1, and an unknown ID answers empty.
INSTANTIATE_TEST_SUITE_P(
    EachWindow, MessageWindow,
    ::testing::Values(WindowCase{"05", 1, 1, {"03", "05", "07"}},
                      WindowCase{"05", 500, 500, {"01", "03", "05", "07", "09"}},
                      WindowCase{"05", 0, 0, {"05"}}, WindowCase{"01", 2, 2, {"01", "03", "05"}},
                      WindowCase{"09", 2, 2, {"05", "07", "09"}},
                      WindowCase{"02", 3, 3, {"02", "08"}}, WindowCase{"06", 5, 5, {"04", "06"}},
                      WindowCase{"never-stored", 5, 5, {}}));

TEST_F(MessageStore, AMessageWindowIsBounded) {
  for (const char* key : {"before", "after"}) {
    for (int bad : {-1, 501}) {
      json args = {{"messageId", "01"}, {"before", 1}, {"after", 1}};
      // One bound is changed at a time, the other held at a valid 1, so each key's range 0..500 is
      // checked on its own.
      args[key] = bad;
      EXPECT_EQ(call_error("db_get_message_window", args),
                std::string("invalid args `") + key +
                    "` for command `db_get_message_window`: must be between 0 and 500")
          << key << " " << bad;
    }
  }
}

TEST_F(MessageStore, PruneAgesOutAndCapsTheBlocklist) {
  {
    auto guard = state_.db->lock();
    Database& db = **guard;
    // Two rows past 30 days, one with no time (never ages out), three recent ones.
    ASSERT_TRUE(db.exec("INSERT INTO deleted_messages (id, deleted_at) VALUES "
                        "('old1', 1000), ('old2', 2000), ('zero', 0), "
                        "('new1', strftime('%s','now') - 30), ('new2', strftime('%s','now') - 20), "
                        "('new3', strftime('%s','now') - 10)")
                    .ok());
  }
  // Age removes old1 and old2; the cap of 2 then keeps the newest new2 and new3, dropping zero and
  // new1, so 4 rows go and the count removed is returned.
  EXPECT_EQ(call("db_prune_deleted_ids", {{"maxKeep", 2}}), 4);
  auto kept = call("db_get_deleted_message_ids").get<std::vector<std::string>>();
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"new2", "new3"}));
  // maxKeep 0 removes every remaining entry and answers 2.
  EXPECT_EQ(call("db_prune_deleted_ids", {{"maxKeep", 0}}), 2);
  EXPECT_EQ(call("db_get_deleted_message_ids"), json::array());
}

TEST_F(MessageStore, ReactionsAreASet) {
  json r = {{"messageId", "01"}, {"emoji", "👍"}, {"peerId", "a"}};
  call("db_add_reaction", r);
  // Adding the same reaction twice stores it once; removing twice is also not an error.
  call("db_add_reaction", r);
  // The dump fixes the member order: messageId, peerId, emoji.
  EXPECT_EQ(call("db_get_all_reactions").dump(),
            R"([{"messageId":"01","peerId":"a","emoji":"👍"}])");
  call("db_remove_reaction", r);
  call("db_remove_reaction", r);
  EXPECT_EQ(call("db_get_all_reactions"), json::array());
}

class SearchIndex : public CoreFixture {
 protected:
  void index(const std::string& id, const std::string& text) {
    call("db_index_message",
         {{"message",
           {{"messageId", id}, {"plaintextBody", text}, {"senderName", "Ann"}, {"timestamp", 5}}}});
  }
};

TEST_F(SearchIndex, FindsMarksAndReplaces) {
  index("m1", "hello there, hello again");
  index("m2", "nothing to see");
  index("m3", "old words");
  // Reindexing m3 replaces its text, so "words" no longer matches and "hello" hits m1 and m3.
  index("m3", "hello replaced");
  json hits = call("db_search_messages", {{"query", "hello"}});
  ASSERT_EQ(hits.size(), 2u);
  for (const json& hit : hits) {
    EXPECT_EQ(hit["senderName"], "Ann");
    EXPECT_EQ(hit["timestamp"], 5);
  }
  // Hits are not in a fixed order, so the m1 hit is picked out by ID.
  json first = hits[0]["messageId"] == "m1" ? hits[0] : hits[1];
  // Every occurrence of the term is wrapped in mark tags in the snippet.
  EXPECT_EQ(first["snippet"], "<mark>hello</mark> there, <mark>hello</mark> again");
  EXPECT_EQ(call("db_search_messages", {{"query", "words"}}), json::array());

  // Limit 0 answers nothing, while -1 and null both mean no limit.
  EXPECT_EQ(call("db_search_messages", {{"query", "hello"}, {"limit", 0}}), json::array());
  EXPECT_EQ(call("db_search_messages", {{"query", "hello"}, {"limit", -1}}).size(), 2u);
  EXPECT_EQ(call("db_search_messages", {{"query", "hello"}, {"limit", 1}}).size(), 1u);
  EXPECT_EQ(call("db_search_messages", {{"query", "hello"}, {"limit", nullptr}}).size(), 2u);
}

TEST_F(SearchIndex, PruneDropsEntriesOfMessagesNoLongerStored) {
  call("db_add_message", {{"message", message("m1", "a", "b")}});
  call("db_add_message", {{"message", message("m2", "a", "b")}});
  for (const char* id : {"m1", "m2", "gone1", "gone2"}) index(id, "hello");
  // Entries for gone1 and gone2 have no stored message and are removed; the count removed is
  // returned, and a second run answers 0.
  EXPECT_EQ(call("db_prune_search_index"), 2);
  std::vector<std::string> left;
  for (const json& hit : call("db_search_messages", {{"query", "hello"}}))
    left.push_back(hit["messageId"]);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(call("db_prune_search_index"), 0);
}

TEST_F(SearchIndex, AQueryThatDoesNotParseIsAnError) {
  index("m1", "hello");
  // Query syntax errors come back as an error with the search prefix, not as an empty result.
  EXPECT_EQ(call_error("db_search_messages", {{"query", "\"unterminated"}}),
            "search query failed: unterminated string");
  EXPECT_EQ(call_error("db_search_messages", {{"query", "AND"}}).rfind("search query failed: ", 0),
            0u);
}

// Text that looks like SQL is stored and matched as text.
TEST_F(MessageStore, SqlLookingInputIsData) {
  const std::string evil = "x'); DROP TABLE messages; --";
  add(message(evil, evil, "b", evil));
  // No rows exist between "nobody" and the evil peer, so the row stays, and the table survives the
  // text.
  call("db_delete_messages_for_peer", {{"peerId1", "nobody"}, {"peerId2", evil}});
  call("db_set_app_setting", {{"key", evil}, {"value", evil}});
  EXPECT_EQ(call("db_get_app_setting", {{"key", evil}}), evil);
  EXPECT_EQ(ids_of(call("db_get_all_messages")), (std::vector<std::string>{evil}));
}

TEST_F(MessageStore, BackupWritesACompleteCopy) {
  seed();
  // The user picked the folder in a dialog.
  ASSERT_TRUE(grant_picked_paths(state_, dir_.path().string()).ok());
  std::filesystem::path copy = dir_.path() / "copy.db";
  call("db_backup", {{"path", copy.string()}});
  auto db = Database::open(copy);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM messages"), 4);
  // The copy carries the schema's user_version as well as the rows.
  EXPECT_EQ(*db->query_int("PRAGMA user_version"), 23);

  // A destination in a directory that does not exist fails when the copy is opened, with the
  // database's own message appended.
  std::string error = call_error("db_backup", {{"path", (dir_.path() / "no" / "dir.db").string()}});
  EXPECT_EQ(error, "failed to open backup destination: unable to open database file");
}

}  // namespace
}  // namespace kelvoran
