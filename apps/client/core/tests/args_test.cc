/*
 * Checks how the bridge rejects malformed command arguments. Each parameterized case calls a
 * command with bad JSON, compares the exact error text, and then confirms that no messages or
 * groups were written. Further tests cover optional arguments that are absent or null, and extra
 * members that are ignored. The last test checks that the command table is sorted by name and that
 * lookup matches whole names only.
 */
#include "bridge/args.h"

#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "core_fixture.h"

namespace kelvoran {
namespace {

using testing::CoreFixture;

// One rejected call: the command name, its JSON arguments, and the exact error text call_error
// must return.
struct ArgCase {
  const char* command;
  json args;
  const char* error;
};

class ArgumentErrors : public CoreFixture, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentErrors, RejectsBeforeTheBodyRuns) {
  const ArgCase& c = GetParam();
  EXPECT_EQ(call_error(c.command, c.args), c.error);
  // Nothing was written by any of the rejected calls.
  EXPECT_EQ(call("db_get_all_messages"), json::array());
  EXPECT_EQ(call("db_get_groups"), json::array());
}

// A complete, valid message payload; the helpers below alter or drop one member so that each case
// fails on that member alone.
const json kMessage = {{"id", "01A"},       {"senderPeerId", "a"},
                       {"senderName", "A"}, {"recipientPeerId", "b"},
                       {"body", "hi"},      {"timestamp", 1}};

// Wraps the altered copy as the "message" argument that db_add_message takes, leaving kMessage
// itself unchanged.
json message_with(const char* key, json value) {
  json m = kMessage;
  m[key] = std::move(value);
  return {{"message", m}};
}

json message_without(const char* key) {
  json m = kMessage;
  m.erase(key);
  return {{"message", m}};
}

// Cases cover wrong JSON types, missing keys, integers out of range for the target type, and an
// unknown command. For example, 4294967296 is one past the largest 32-bit unsigned value and so
// cannot fit an i32, and 18446744073709551615 is above the i64 maximum.
INSTANTIATE_TEST_SUITE_P(
    Bridge, ArgumentErrors,
    ::testing::Values(
        ArgCase{"db_edit_message",
                {{"id", "x"}, {"newBody", "b"}, {"encrypted", false}, {"editedAt", 1.5}},
                "invalid args `editedAt` for command `db_edit_message`: invalid type: floating "
                "point `1.5`, expected i64"},
        ArgCase{"db_prune_deleted_ids",
                {{"maxKeep", "10"}},
                "invalid args `maxKeep` for command `db_prune_deleted_ids`: invalid type: string "
                "\"10\", expected i64"},
        ArgCase{"db_prune_deleted_ids", json::object(),
                "command db_prune_deleted_ids missing required key maxKeep"},
        // The first failing argument decides, in table order.
        ArgCase{
            "db_edit_message", {{"newBody", 3}}, "command db_edit_message missing required key id"},
        ArgCase{"db_mark_delivered",
                {{"id", "x"}, {"status", 4294967296LL}},
                "invalid args `status` for command `db_mark_delivered`: invalid value: integer "
                "`4294967296`, expected i32"},
        ArgCase{"db_prune_deleted_ids",
                {{"maxKeep", 18446744073709551615ULL}},
                "invalid args `maxKeep` for command `db_prune_deleted_ids`: invalid value: integer "
                "`18446744073709551615`, expected i64"},
        ArgCase{"db_create_group",
                {{"id", "g"}, {"name", "n"}, {"members", {"a", 1}}},
                "invalid args `members` for command `db_create_group`: invalid type: integer "
                "`1`, expected a string"},
        ArgCase{"db_get_messages",
                {{"peerId1", nullptr}, {"peerId2", "b"}},
                "invalid args `peerId1` for command `db_get_messages`: invalid type: null, "
                "expected a string"},
        ArgCase{"db_add_message", message_without("timestamp"),
                "invalid args `message` for command `db_add_message`: missing field `timestamp`"},
        ArgCase{"db_add_message", message_with("encrypted", nullptr),
                "invalid args `message` for command `db_add_message`: invalid type: null, "
                "expected a boolean"},
        ArgCase{"db_add_message", message_with("expiresAt", "0"),
                "invalid args `message` for command `db_add_message`: invalid type: string "
                "\"0\", expected i64"},
        ArgCase{"db_add_message",
                {{"message", "not a record"}},
                "invalid args `message` for command `db_add_message`: invalid type: string \"not "
                "a record\", expected struct ChatMessagePayload"},
        ArgCase{"db_set_crash_reporting_enabled",
                {{"enabled", 1}},
                "invalid args `enabled` for command `db_set_crash_reporting_enabled`: invalid "
                "type: integer `1`, expected a boolean"},
        ArgCase{"no_such_command", json::object(), "unknown command: no_such_command"}));

TEST_F(CoreFixture, OptionalArgumentsMayBeAbsentOrNull) {
  call("db_add_message", {{"message", kMessage}});
  EXPECT_EQ(call("db_mark_delivered", {{"id", "01A"}}), nullptr);
  // Each mark is followed by a read-back, so the stored status is checked and not only the null
  // reply; absent and null both leave deliveryStatus at 1.
  EXPECT_EQ(call("db_get_all_messages")[0]["deliveryStatus"], 1);
  EXPECT_EQ(call("db_mark_delivered", {{"id", "01A"}, {"status", nullptr}}), nullptr);
  EXPECT_EQ(call("db_get_all_messages")[0]["deliveryStatus"], 1);
  // Extra members are ignored, and so is a non-object argument value for a command
  // without arguments.
  EXPECT_EQ(call("db_get_all_messages", {{"unused", true}}).size(), 1u);
  EXPECT_EQ(call("db_clear_known_keys", json::array()), nullptr);
}

// Each name must be strictly less than the next, which rules out both disorder and duplicates.
TEST(CommandTable, IsSortedAndUnique) {
  const auto& table = command_table();
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  EXPECT_NE(find_command("db_add_message"), nullptr);
  // A proper prefix of a real name finds nothing, so lookup matches whole names only.
  EXPECT_EQ(find_command("db_add_messag"), nullptr);
}

}  // namespace
}  // namespace kelvoran
