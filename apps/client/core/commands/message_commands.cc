// Messages, reactions, full-text search and backup.
#include "base/clock.h"
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "db/backup.h"
#include "store/message_store.h"
#include "store/reaction_store.h"
#include "store/search_store.h"

namespace kelvoran {
namespace {

const RecordSchema kChatMessagePayload = {
    "ChatMessagePayload",
    {text("id"), text("senderPeerId"), text("senderName"), text("recipientPeerId"), text("body"),
     int64("timestamp"), optional(boolean("encrypted")), optional(text("messageType")),
     optional(text("replyTo")), optional(int64("expiresAt"))}};

const RecordSchema kIndexMessagePayload = {
    "IndexMessagePayload",
    {text("messageId"), text("plaintextBody"), text("senderName"), int64("timestamp")}};

json message_json(const ChatMessage& m) {
  return {{"id", m.id},
          {"senderPeerId", m.sender_peer_id},
          {"senderName", m.sender_name},
          {"recipientPeerId", m.recipient_peer_id},
          {"body", m.body},
          {"timestamp", m.timestamp},
          {"encrypted", m.encrypted},
          {"messageType", m.message_type},
          {"replyTo", m.reply_to},
          {"edited", m.edited},
          {"editedAt", m.edited_at},
          {"deliveryStatus", m.delivery_status},
          {"expiresAt", m.expires_at}};
}

Result<json> messages_json(Result<std::vector<ChatMessage>> messages) {
  return json_list(std::move(messages), message_json);
}

// Runs `body` with the message store of the shared connection.
template <typename Body>
Result<json> with_messages(CoreState& state, Body&& body) {
  return with_database(state, [&](Database& db) -> Result<json> {
    MessageStore store(db);
    return body(store);
  });
}

Result<json> add_message(const Args& args, CoreState& state) {
  Args m = args.record("message");
  ChatMessage message;
  message.id = m.text("id");
  message.sender_peer_id = m.text("senderPeerId");
  message.sender_name = m.text("senderName");
  message.recipient_peer_id = m.text("recipientPeerId");
  message.body = m.text("body");
  message.timestamp = m.int64("timestamp");
  message.encrypted = m.boolean_or("encrypted", false);
  message.message_type = m.text_or("messageType", "text");
  message.reply_to = m.text_or("replyTo", "");
  message.expires_at = m.int64_or("expiresAt", 0);
  return with_messages(state,
                       [&](MessageStore& store) { return json_or_error(store.add(message)); });
}

Result<json> get_all_messages(const Args&, CoreState& state) {
  return with_messages(state, [](MessageStore& store) { return messages_json(store.all()); });
}

Result<json> get_messages_since(const Args& args, CoreState& state) {
  return with_messages(
      state, [&](MessageStore& store) { return messages_json(store.since(args.text("lastId"))); });
}

Result<json> get_messages(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return messages_json(store.conversation(args.text("peerId1"), args.text("peerId2")));
  });
}

Result<json> get_message_ids(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return json_or_error(store.conversation_ids(args.text("peerId1"), args.text("peerId2")));
  });
}

Result<json> get_missing_messages(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return messages_json(
        store.missing(args.text("peerId1"), args.text("peerId2"), args.texts("knownIds")));
  });
}

Result<json> edit_message(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return null_or_error(store.edit(args.text("id"), args.text("newBody"),
                                    args.boolean("encrypted"), args.int64("editedAt")));
  });
}

Result<json> delete_single_message(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return null_or_error(store.remove(args.text("id"), now_seconds()));
  });
}

Result<json> delete_messages_for_peer(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return null_or_error(
        store.remove_conversation(args.text("peerId1"), args.text("peerId2"), now_seconds()));
  });
}

Result<json> clear_messages(const Args&, CoreState& state) {
  return with_messages(
      state, [](MessageStore& store) { return null_or_error(store.clear(now_seconds())); });
}

Result<json> get_deleted_message_ids(const Args&, CoreState& state) {
  return with_messages(state,
                       [](MessageStore& store) { return json_or_error(store.deleted_ids()); });
}

Result<json> clear_deleted_messages(const Args&, CoreState& state) {
  return with_messages(
      state, [](MessageStore& store) { return null_or_error(store.clear_deleted_ids()); });
}

Result<json> prune_deleted_ids(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return json_or_error(store.prune_deleted_ids(args.int64("maxKeep"), now_seconds()));
  });
}

Result<json> mark_delivered(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return null_or_error(
        store.mark_delivered(args.text("id"), args.int64_or_null("status").value_or(1)));
  });
}

Result<json> mark_delivered_batch(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return null_or_error(store.mark_delivered(args.texts("ids"), args.int64("status")));
  });
}

Result<json> get_peer_ids_with_messages(const Args&, CoreState& state) {
  return with_messages(
      state, [](MessageStore& store) { return json_or_error(store.peer_ids_with_messages()); });
}

Reaction reaction_of(const Args& args) {
  return {args.text("messageId"), args.text("peerId"), args.text("emoji")};
}

Result<json> add_reaction(const Args& args, CoreState& state) {
  return with_database(
      state, [&](Database& db) { return null_or_error(ReactionStore(db).add(reaction_of(args))); });
}

Result<json> remove_reaction(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(ReactionStore(db).remove(reaction_of(args)));
  });
}

Result<json> get_all_reactions(const Args&, CoreState& state) {
  return with_database(state, [](Database& db) {
    return json_list(ReactionStore(db).all(), [](const Reaction& r) -> json {
      return {{"messageId", r.message_id}, {"peerId", r.peer_id}, {"emoji", r.emoji}};
    });
  });
}

Result<json> index_message(const Args& args, CoreState& state) {
  Args m = args.record("message");
  IndexedMessage message{m.text("messageId"), m.text("plaintextBody"), m.text("senderName"),
                         m.int64("timestamp")};
  return with_database(state,
                       [&](Database& db) { return null_or_error(SearchStore(db).index(message)); });
}

Result<json> search_messages(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return json_list(
        SearchStore(db).search(args.text("query"), args.int64_or_null("limit").value_or(50)),
        [](const SearchHit& hit) -> json {
          return {{"messageId", hit.message_id},
                  {"snippet", hit.snippet},
                  {"senderName", hit.sender_name},
                  {"timestamp", hit.timestamp}};
        });
  });
}

Result<json> backup(const Args& args, CoreState& state) {
  return with_database(
      state, [&](Database& db) { return null_or_error(backup_database(db, args.text("path"))); });
}

}  // namespace

std::vector<Command> message_commands() {
  return {
      {"db_add_message", {record("message", kChatMessagePayload)}, add_message},
      {"db_get_all_messages", {}, get_all_messages},
      {"db_get_messages_since", {text("lastId")}, get_messages_since},
      {"db_get_messages", {text("peerId1"), text("peerId2")}, get_messages},
      {"db_get_message_ids", {text("peerId1"), text("peerId2")}, get_message_ids},
      {"db_get_missing_messages",
       {text("peerId1"), text("peerId2"), text_list("knownIds")},
       get_missing_messages},
      {"db_edit_message",
       {text("id"), text("newBody"), boolean("encrypted"), int64("editedAt")},
       edit_message},
      {"db_delete_single_message", {text("id")}, delete_single_message},
      {"db_delete_messages_for_peer", {text("peerId1"), text("peerId2")}, delete_messages_for_peer},
      {"db_clear_messages", {}, clear_messages},
      {"db_get_deleted_message_ids", {}, get_deleted_message_ids},
      {"db_clear_deleted_messages", {}, clear_deleted_messages},
      {"db_prune_deleted_ids", {int64("maxKeep")}, prune_deleted_ids},
      {"db_mark_delivered", {text("id"), int32_or_null("status")}, mark_delivered},
      {"db_mark_delivered_batch", {text_list("ids"), int32("status")}, mark_delivered_batch},
      {"db_get_peer_ids_with_messages", {}, get_peer_ids_with_messages},
      {"db_add_reaction", {text("messageId"), text("emoji"), text("peerId")}, add_reaction},
      {"db_remove_reaction", {text("messageId"), text("emoji"), text("peerId")}, remove_reaction},
      {"db_get_all_reactions", {}, get_all_reactions},
      {"db_index_message", {record("message", kIndexMessagePayload)}, index_message},
      {"db_search_messages", {text("query"), int64_or_null("limit")}, search_messages},
      {"db_backup", {text("path")}, backup},
  };
}

}  // namespace kelvoran
