#include "store/contact_store.h"

#include "crypto/keys.h"
#include "db/query.h"

namespace kelvoran {
namespace {

// The sealed document: compact JSON with exactly four string members in lexicographic
// order. Text read from a plain row's columns is not checked for UTF-8 by anyone, so
// ill-formed bytes are replaced rather than allowed to fail the command.
std::string contact_document(const std::string& peer_id, const ContactFields& fields) {
  json document = json::object();
  document["direction"] = fields.direction;
  document["display_name"] = fields.display_name;
  document["peer_id"] = peer_id;
  document["status"] = fields.status;
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Bytes> seal_contact(const SecretKey& key, const std::string& peer_id,
                           const ContactFields& fields) {
  return encrypt_contact_data(key, contact_document(peer_id, fields));
}

// Opens and parses a sealed document. A member that is missing or not a string reads as "".
Result<ContactFields> open_contact(const SecretKey& key, ByteView sealed) {
  auto text = decrypt_contact_data(key, sealed);
  if (!text) return fail("Failed to decrypt contact: " + text.error());
  json document;
  try {
    // A damaged document is an expected outcome here, not a fault of the command, so the
    // parser's exception becomes this command's error value.
    document = json::parse(*text);
  } catch (const json::parse_error& e) {
    return fail(std::string("Invalid contact JSON: ") + e.what());
  }
  auto member = [&](const char* name) -> std::string {
    if (!document.is_object()) return "";
    auto found = document.find(name);
    return found != document.end() && found->is_string() ? found->get<std::string>() : "";
  };
  return ContactFields{member("display_name"), member("status"), member("direction")};
}

}  // namespace

Status ContactStore::add(const std::string& peer_id, const ContactFields& fields,
                         int64_t added_at) {
  auto sealed = seal_contact(key_, peer_id, fields);
  if (!sealed) return std::move(sealed).take_error();
  return execute(db_, "add contact failed",
                 "INSERT OR REPLACE INTO contacts (peer_id, display_name, added_at, status, "
                 "direction, encrypted_data, is_encrypted) VALUES (?1, '', ?2, '', '', ?3, 1)",
                 {peer_id, added_at, std::move(*sealed)});
}

Result<std::vector<Contact>> ContactStore::all() {
  return select_rows(db_,
                     "SELECT peer_id, display_name, added_at, status, direction, encrypted_data, "
                     "is_encrypted FROM contacts ORDER BY added_at",
                     {}, [&](RowReader& row) -> Result<Contact> {
                       Contact contact;
                       contact.peer_id = row.text(0);
                       contact.added_at = row.integer(2);
                       if (row.integer(6) == 0) {
                         contact.fields = {row.text(1), row.text(3), row.text(4)};
                         return contact;
                       }
                       Bytes sealed = row.blob(5);
                       if (row.failed()) return contact;  // reported by select_rows
                       auto opened = open_contact(key_, sealed);
                       if (!opened) return std::move(opened).take_error();
                       contact.fields = std::move(*opened);
                       return contact;
                     });
}

// Reads one contact's current fields for an update: the display name (when
// `keeps_display_name`) or the status, and the direction. Every failure, including a
// missing row, reads "get contact failed: {reason}".
Result<ContactFields> ContactStore::read(const std::string& peer_id, bool keeps_display_name) {
  auto stmt = db_.prepare(keeps_display_name
                              ? "SELECT display_name, direction, encrypted_data, is_encrypted "
                                "FROM contacts WHERE peer_id = ?1"
                              : "SELECT status, direction, encrypted_data, is_encrypted FROM "
                                "contacts WHERE peer_id = ?1");
  if (!stmt) return fail("get contact failed: " + stmt.error());
  if (Status s = bind_values(*stmt, {peer_id}); !s) return fail("get contact failed: " + s.error());
  auto row = stmt->step();
  if (!row) return fail("get contact failed: " + row.error());
  if (!*row) return fail("get contact failed: Query returned no rows");
  RowReader reader(*stmt);
  ContactFields fields;
  if (reader.integer(3) != 0) {
    Bytes sealed = reader.blob(2);
    if (reader.failed()) return fail("get contact failed: " + reader.error());
    auto opened = open_contact(key_, sealed);
    if (!opened) return fail("get contact failed: " + opened.error());
    fields = std::move(*opened);
  } else {
    std::string kept = reader.text(0);
    (keeps_display_name ? fields.display_name : fields.status) = kept;
    fields.direction = reader.text(1);
  }
  if (reader.failed()) return fail("get contact failed: " + reader.error());
  return fields;
}

// The clear direction and added_at columns stay as they were, so a plain row sealed here
// keeps its direction column.
Status ContactStore::update(const std::string& peer_id, bool sets_status, const std::string& value,
                            const char* what) {
  auto fields = read(peer_id, /*keeps_display_name=*/sets_status);
  if (!fields) return std::move(fields).take_error();
  (sets_status ? fields->status : fields->display_name) = value;
  auto sealed = seal_contact(key_, peer_id, *fields);
  if (!sealed) return std::move(sealed).take_error();
  return execute(db_, what,
                 "UPDATE contacts SET encrypted_data = ?2, is_encrypted = 1, status = '', "
                 "display_name = '' WHERE peer_id = ?1",
                 {peer_id, std::move(*sealed)});
}

Status ContactStore::update_status(const std::string& peer_id, const std::string& status) {
  return update(peer_id, /*sets_status=*/true, status, "update contact status failed");
}

Status ContactStore::update_display_name(const std::string& peer_id,
                                         const std::string& display_name) {
  return update(peer_id, /*sets_status=*/false, display_name, "update contact display name failed");
}

Status ContactStore::remove(Database& db, const std::string& peer_id) {
  return execute(db, "remove contact failed", "DELETE FROM contacts WHERE peer_id = ?1", {peer_id});
}

}  // namespace kelvoran
