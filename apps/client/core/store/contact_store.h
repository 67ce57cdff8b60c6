#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/secret.h"
#include "db/database.h"

namespace kelvoran {

// The fields of a contact besides its peer ID, all kept sealed.
struct ContactFields {
  std::string display_name;
  std::string status;
  std::string direction;
};

struct Contact {
  std::string peer_id;
  int64_t added_at = 0;
  ContactFields fields;
};

// Contacts, the one kind of row the core seals itself: name, status and direction live only
// inside an envelope under the contact-data key of the unlocked identity (the `key` each
// call takes), so only that identity can read them. Rows written before sealing existed
// ("plain" rows, is_encrypted 0) are read from their columns and sealed by the next update.
class ContactStore {
 public:
  ContactStore(Database& db, const SecretKey& key) : db_(db), key_(key) {}

  // Inserts or replaces the contact, sealed ("add contact failed").
  Status add(const std::string& peer_id, const ContactFields& fields, int64_t added_at);
  // In order of addition.
  Result<std::vector<Contact>> all();
  // Sets the status (or the display name) and seals the row; `what` prefixes a write
  // failure, "get contact failed" a failure to read the row (including a missing one).
  Status update_status(const std::string& peer_id, const std::string& status);
  Status update_display_name(const std::string& peer_id, const std::string& display_name);
  // Needs no key: nothing is opened.
  static Status remove(Database& db, const std::string& peer_id);

 private:
  Result<ContactFields> read(const std::string& peer_id, bool keeps_display_name);
  Status update(const std::string& peer_id, bool sets_status, const std::string& value,
                const char* what);
  Database& db_;
  const SecretKey& key_;
};

}  // namespace kelvoran
