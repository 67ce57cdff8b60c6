// The four contact commands that seal rows with the unlocked identity.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "base/poisonable.h"
#include "crypto/envelope.h"
#include "crypto/keys.h"
#include "db/query.h"
#include "identity/identity_keys.h"
#include "identity_test_fixture.h"

namespace kelvoran {
namespace {

using testing::IdentityFixture;

// Tests run on an opened database with identity 1 held, so the contact commands can seal and open
// rows. The helpers read and write the contacts table directly, to see exactly what the commands
// stored.
class ContactCommandsTest : public IdentityFixture {
 protected:
  void SetUp() override {
    open_database();
    hold_identity(1);
  }

  // The raw rows of the contacts table, in insertion order.
  json raw_contacts() {
    // typeof(encrypted_data) is read so a test can tell a stored blob from another storage class;
    // ORDER BY rowid gives insertion order.
    auto guard = state_.db->lock();
    auto rows =
        select_rows(**guard,
                    "SELECT peer_id, display_name, status, direction, added_at, "
                    "typeof(encrypted_data), encrypted_data, is_encrypted FROM contacts "
                    "ORDER BY rowid",
                    {}, [](RowReader& row) {
                      return json{{"peer_id", row.text(0)},     {"display_name", row.text(1)},
                                  {"status", row.text(2)},      {"direction", row.text(3)},
                                  {"added_at", row.integer(4)}, {"type", row.text(5)},
                                  {"sealed", row.blob(6)},      {"is_encrypted", row.integer(7)}};
                    });
    EXPECT_TRUE(rows.ok()) << rows.error();
    // On a failed read the test is already marked failed; an empty json is returned so that the
    // caller's comparisons fail instead of indexing into nothing.
    return rows.ok() ? json(rows.value()) : json();
  }

  void insert_row(const std::string& peer_id, const std::string& display_name,
                  const std::string& status, const std::string& direction, int64_t added_at,
                  const Bytes& sealed, bool is_encrypted) {
    auto guard = state_.db->lock();
    // Writes a row without going through the commands, so tests can plant plain rows (is_encrypted
    // 0, empty blob) or damaged sealed ones; the bool is stored as 0 or 1. The ASSERT only returns
    // from this helper, not from the test.
    Status s = execute(**guard, "insert",
                       "INSERT INTO contacts (peer_id, display_name, added_at, status, direction, "
                       "encrypted_data, is_encrypted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       {peer_id, display_name, added_at, status, direction, sealed,
                        int64_t{is_encrypted ? 1 : 0}});
    ASSERT_TRUE(s.ok()) << s.error();
  }

  // Seals `document` with the contact-data key of the identity now held.
  Bytes seal(const std::string& document) {
    // Uses whichever identity is held at the moment of the call; .value() assumes that sealing
    // cannot fail here.
    auto guard = state_.identity.lock();
    return encrypt_contact_data(***guard, document).value();
  }

  // A decrypt failure becomes text starting with "error: ", so a failing expectation shows the
  // reason instead of throwing.
  std::string open(const json& sealed_bytes) {
    auto guard = state_.identity.lock();
    auto text = decrypt_contact_data(***guard, sealed_bytes.get<Bytes>());
    return text.ok() ? text.value() : "error: " + text.error();
  }
};

TEST_F(ContactCommandsTest, AddSealsTheDocumentAndLeavesTheColumnsEmpty) {
  // Taken before the calls so that added_at can be checked as no earlier than this time.
  int64_t before = now_seconds();
  // The first add leaves out status and direction, and the second passes direction as null. Both
  // come back with direction "outgoing", and the first also gets status "accepted".
  EXPECT_EQ(call("db_add_contact", {{"peerId", "p1"}, {"displayName", "Ann \xe2\x9c\x93"}}),
            nullptr);
  EXPECT_EQ(call("db_add_contact", {{"peerId", "p2"},
                                    {"displayName", "Bo\"b"},
                                    {"status", "pending"},
                                    {"direction", nullptr}}),
            nullptr);

  json raw = raw_contacts();
  ASSERT_EQ(raw.size(), 2u);
  // Every clear column stays empty and the whole record lives in the sealed blob, which is stored
  // as a blob with is_encrypted 1.
  for (const json& row : raw) {
    EXPECT_EQ(row["display_name"], "");
    EXPECT_EQ(row["status"], "");
    EXPECT_EQ(row["direction"], "");
    EXPECT_EQ(row["type"], "blob");
    EXPECT_EQ(row["is_encrypted"], 1);
    EXPECT_GE(row["added_at"].get<int64_t>(), before);
  }
  // The sealed document is JSON with snake_case keys in sorted order and quotes escaped, so Bo"b
  // is stored as Bo\"b.
  EXPECT_EQ(open(raw[0]["sealed"]),
            "{\"direction\":\"outgoing\",\"display_name\":\"Ann \xe2\x9c\x93\",\"peer_id\":\"p1\","
            "\"status\":\"accepted\"}");
  EXPECT_EQ(open(raw[1]["sealed"]),
            "{\"direction\":\"outgoing\",\"display_name\":\"Bo\\\"b\",\"peer_id\":\"p2\","
            "\"status\":\"pending\"}");

  // db_get_contacts opens each blob and answers with camelCase fields; addedAt comes from the
  // clear column, not from the document.
  json contacts = call("db_get_contacts");
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0], json({{"peerId", "p1"},
                               {"displayName", "Ann \xe2\x9c\x93"},
                               {"addedAt", raw[0]["added_at"]},
                               {"status", "accepted"},
                               {"direction", "outgoing"}}));
  EXPECT_EQ(contacts[1]["displayName"], "Bo\"b");
  EXPECT_EQ(contacts[1]["status"], "pending");

  // Adding again replaces the row.
  call(
      "db_add_contact",
      {{"peerId", "p1"}, {"displayName", "Ann"}, {"status", "blocked"}, {"direction", "incoming"}});
  // Re-adding p1 replaces its row rather than adding a second one, and the replacement is now
  // listed after p2.
  contacts = call("db_get_contacts");
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[1]["peerId"], "p1");
  EXPECT_EQ(contacts[1]["status"], "blocked");
  EXPECT_EQ(contacts[1]["direction"], "incoming");
}

TEST_F(ContactCommandsTest, ReadsPlainRowsAndSealsThemOnUpdate) {
  // The two plain rows stand for rows written unsealed. Their added_at values of 100 and 50 put
  // cat before bob, even though cat was inserted later, and dan's current time puts it last.
  insert_row("bob", "Bob", "pending", "incoming", 100, {}, false);
  insert_row("cat", "Cat", "accepted", "outgoing", 50, {}, false);
  call("db_add_contact", {{"peerId", "dan"}, {"displayName", "Dan"}});

  json contacts = call("db_get_contacts");  // oldest first
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0], json({{"peerId", "cat"},
                               {"displayName", "Cat"},
                               {"addedAt", 50},
                               {"status", "accepted"},
                               {"direction", "outgoing"}}));
  EXPECT_EQ(contacts[1]["peerId"], "bob");
  EXPECT_EQ(contacts[2]["peerId"], "dan");

  // Updating a plain row reads its clear columns, applies the one change, and writes the row back
  // sealed.
  EXPECT_EQ(call("db_update_contact_status", {{"peerId", "bob"}, {"status", "accepted"}}), nullptr);
  EXPECT_EQ(call("db_update_contact_display_name", {{"peerId", "cat"}, {"displayName", "Kat"}}),
            nullptr);
  json raw = raw_contacts();
  // raw[0] is bob, the first row by rowid: sealing empties its display_name and status columns but
  // keeps added_at.
  EXPECT_EQ(raw[0]["display_name"], "");
  EXPECT_EQ(raw[0]["status"], "");
  EXPECT_EQ(raw[0]["direction"], "incoming");  // the clear column is left as it was
  EXPECT_EQ(raw[0]["added_at"], 100);
  EXPECT_EQ(raw[0]["is_encrypted"], 1);
  EXPECT_EQ(open(raw[0]["sealed"]),
            "{\"direction\":\"incoming\",\"display_name\":\"Bob\",\"peer_id\":\"bob\","
            "\"status\":\"accepted\"}");

  contacts = call("db_get_contacts");
  EXPECT_EQ(contacts[0], json({{"peerId", "cat"},
                               {"displayName", "Kat"},
                               {"addedAt", 50},
                               {"status", "accepted"},
                               {"direction", "outgoing"}}));
  EXPECT_EQ(contacts[1], json({{"peerId", "bob"},
                               {"displayName", "Bob"},
                               {"addedAt", 100},
                               {"status", "accepted"},
                               {"direction", "incoming"}}));

  // Updating a sealed row keeps the fields it does not change.
  call("db_update_contact_display_name", {{"peerId", "bob"}, {"displayName", "Robert"}});
  call("db_update_contact_status", {{"peerId", "dan"}, {"status", "blocked"}});
  contacts = call("db_get_contacts");
  EXPECT_EQ(contacts[1]["displayName"], "Robert");
  EXPECT_EQ(contacts[1]["status"], "accepted");
  EXPECT_EQ(contacts[2]["displayName"], "Dan");
  EXPECT_EQ(contacts[2]["status"], "blocked");
  EXPECT_EQ(contacts[2]["direction"], "outgoing");
}

TEST_F(ContactCommandsTest, UpdatingAMissingContactFailsAndChangesNothing) {
  call("db_add_contact", {{"peerId", "p1"}, {"displayName", "Ann"}});
  json before = raw_contacts();
  // The lookup runs before any write, so a missing peer fails with "Query returned no rows"; the
  // raw table compared below shows nothing changed.
  EXPECT_EQ(call_error("db_update_contact_status", {{"peerId", "nobody"}, {"status", "x"}}),
            "get contact failed: Query returned no rows");
  EXPECT_EQ(
      call_error("db_update_contact_display_name", {{"peerId", "nobody"}, {"displayName", "x"}}),
      "get contact failed: Query returned no rows");
  EXPECT_EQ(raw_contacts(), before);
}

// Once the held identity changes, the sealed p1 row no longer opens, while the plain row still
// reads without a key.
TEST_F(ContactCommandsTest, RowsSealedByAnotherIdentityFailUntilAddedAgain) {
  call("db_add_contact", {{"peerId", "p1"}, {"displayName", "Ann"}});
  insert_row("plain", "Pat", "accepted", "outgoing", 1, {}, false);
  hold_identity(2);  // as after a rotation or reset to another identity
  json before = raw_contacts();

  const std::string foreign = "Failed to decrypt contact: decrypt failed: authentication failed";
  // A single row that cannot be opened fails the whole listing, even though the plain row alone
  // would read.
  EXPECT_EQ(call_error("db_get_contacts"), "row read failed: " + foreign);
  EXPECT_EQ(call_error("db_update_contact_status", {{"peerId", "p1"}, {"status", "x"}}),
            "get contact failed: " + foreign);
  EXPECT_EQ(call_error("db_update_contact_display_name", {{"peerId", "p1"}, {"displayName", "x"}}),
            "get contact failed: " + foreign);
  EXPECT_EQ(raw_contacts(), before);

  // Adding p1 again seals it afresh with identity 2, which ends the failure; the plain row still
  // reads, so two contacts come back.
  call("db_add_contact", {{"peerId", "p1"}, {"displayName", "Ann again"}});
  json contacts = call("db_get_contacts");
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[1]["displayName"], "Ann again");
}

TEST_F(ContactCommandsTest, DamagedSealedRowsAnswerTheirText) {
  // Each case plants one sealed row and checks only the start of the error, because the tail
  // carries the UTF-8 or JSON parser's own detail.
  struct Case {
    std::string name;
    Bytes sealed;
    std::string error_prefix;  // of db_get_contacts
  };
  // Five bytes are too few to hold a nonce. Sixty bytes are long enough but fail authentication.
  // The last two cases are properly sealed, so they pass decryption and fail later, when the text
  // is decoded or parsed.
  const Case cases[] = {
      {"too short", Bytes(5, 1),
       "row read failed: Failed to decrypt contact: ciphertext too short (missing nonce)"},
      {"garbage", Bytes(60, 1),
       "row read failed: Failed to decrypt contact: decrypt failed: authentication failed"},
      {"not utf-8", seal("\xff"),
       "row read failed: Failed to decrypt contact: invalid UTF-8 in decrypted contact data: "},
      {"not json", seal("{\"direction\":"),
       "row read failed: Invalid contact JSON: [json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    {
      auto guard = state_.db->lock();
      // The table is emptied each round so that only this case's row is present.
      ASSERT_TRUE((*guard)->exec("DELETE FROM contacts").ok());
    }
    insert_row("p1", "", "", "", 1, c.sealed, true);
    std::string error = call_error("db_get_contacts");
    // rfind with position 0 returns 0 only when the error starts with the prefix.
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.name << ": " << error;
    std::string update =
        call_error("db_update_contact_status", {{"peerId", "p1"}, {"status", "x"}});
    // The status update reports the same cause text as the listing, under the "get contact failed"
    // prefix instead of "row read failed".
    EXPECT_EQ(update,
              "get contact failed: " + error.substr(std::string("row read failed: ").size()))
        << c.name;
  }
}

TEST_F(ContactCommandsTest, DocumentMembersThatAreMissingOrNotTextReadAsEmpty) {
  // A member of the wrong type, such as display_name 7, or a document that is an array instead of
  // an object, reads as empty text instead of failing. The clear columns holding "col" are ignored
  // for sealed rows.
  insert_row("p1", "col", "col", "col", 1, seal("{\"display_name\":7,\"status\":\"ok\"}"), true);
  insert_row("p2", "col", "col", "col", 2, seal("[\"not\",\"an\",\"object\"]"), true);
  json contacts = call("db_get_contacts");
  EXPECT_EQ(contacts[0], json({{"peerId", "p1"},
                               {"displayName", ""},
                               {"addedAt", 1},
                               {"status", "ok"},
                               {"direction", ""}}));
  EXPECT_EQ(contacts[1]["displayName"], "");
  EXPECT_EQ(contacts[1]["status"], "");
}

// With no identity held, all four commands fail before touching the table. After the identity lock
// is poisoned, all four report the lock failure instead.
TEST_F(ContactCommandsTest, NeedAnUnlockedIdentityAndAHealthyLock) {
  const std::pair<const char*, json> calls[] = {
      {"db_add_contact", {{"peerId", "p"}, {"displayName", "n"}}},
      {"db_get_contacts", json::object()},
      {"db_update_contact_status", {{"peerId", "p"}, {"status", "s"}}},
      {"db_update_contact_display_name", {{"peerId", "p"}, {"displayName", "n"}}},
  };
  **state_.identity.lock() = nullptr;
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(call_error(command, args), "Identity not unlocked") << command;
  }
  // The rejected db_add_contact wrote nothing.
  EXPECT_TRUE(raw_contacts().empty());

  poison_identity_lock();
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(call_error(command, args),
              "identity lock failed: poisoned lock: another task failed inside")
        << command;
  }
  // The database lock is taken first and is unharmed.
  EXPECT_EQ(call("db_get_known_key", {{"peerId", "p"}}), nullptr);
}

}  // namespace
}  // namespace kelvoran
