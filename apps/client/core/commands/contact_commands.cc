// Contacts, sealed under the contact-data key of the unlocked identity (store/contact_store.h).
//
// Lock order: the database lock, then the identity lock, both held until the answer.
#include "base/clock.h"
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "identity/identity.h"
#include "identity/identity_keys.h"
#include "store/contact_store.h"

namespace kelvoran {
namespace {

// Runs `body` with the contact store of the connection, keyed by the unlocked identity.
template <typename Body>
Result<json> with_contacts(CoreState& state, Body&& body) {
  return with_database(state, [&](Database& db) -> Result<json> {
    auto guard = state.identity.lock();
    if (!guard) return fail("identity lock failed: " + guard.error());
    const IdentityPtr& identity = **guard;
    if (!identity) return fail("Identity not unlocked");
    SecretKey key = contact_data_key(*identity);
    ContactStore store(db, key);
    return body(store);
  });
}

Result<json> add_contact(const Args& args, CoreState& state) {
  std::string peer_id = args.text("peerId");
  ContactFields fields{args.text("displayName"), args.text_or_null("status").value_or("accepted"),
                       args.text_or_null("direction").value_or("outgoing")};
  return with_contacts(state, [&](ContactStore& store) {
    return null_or_error(store.add(peer_id, fields, now_seconds()));
  });
}

Result<json> get_contacts(const Args&, CoreState& state) {
  return with_contacts(state, [](ContactStore& store) {
    return json_list(store.all(), [](const Contact& c) -> json {
      return {{"peerId", c.peer_id},
              {"displayName", c.fields.display_name},
              {"addedAt", c.added_at},
              {"status", c.fields.status},
              {"direction", c.fields.direction}};
    });
  });
}

Result<json> update_contact_status(const Args& args, CoreState& state) {
  return with_contacts(state, [&](ContactStore& store) {
    return null_or_error(store.update_status(args.text("peerId"), args.text("status")));
  });
}

Result<json> update_contact_display_name(const Args& args, CoreState& state) {
  return with_contacts(state, [&](ContactStore& store) {
    return null_or_error(store.update_display_name(args.text("peerId"), args.text("displayName")));
  });
}

Result<json> remove_contact(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(ContactStore::remove(db, args.text("peerId")));
  });
}

}  // namespace

std::vector<Command> contact_commands() {
  return {
      {"db_add_contact",
       {text("peerId"), text("displayName"), text_or_null("status"), text_or_null("direction")},
       add_contact},
      {"db_get_contacts", {}, get_contacts},
      {"db_update_contact_status", {text("peerId"), text("status")}, update_contact_status},
      {"db_update_contact_display_name",
       {text("peerId"), text("displayName")},
       update_contact_display_name},
      {"db_remove_contact", {text("peerId")}, remove_contact},
  };
}

}  // namespace kelvoran
