// Messages, reactions, full-text search and backup.
#include "base/clock.h"
#include "base/json_text.h"
#include "bridge/raw_json.h"
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "commands/path_grants.h"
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

// One lookup answers at most this many rows, which keeps one answer's text bounded.
constexpr std::size_t kMaxIdsPerLookup = 1000;

const RecordSchema kIndexMessagePayload = {
    "IndexMessagePayload",
    {text("messageId"), text("plaintextBody"), text("senderName"), int64("timestamp")}};

// One message row as JSON text, written without building a JSON value; the members in
// this order are the row shape the interface reads.
void append_message(JsonTextBytes& out, const MessageRowView& m) {
  append_json_raw(out, "{\"id\":");
  append_json_string(out, m.id);
  append_json_raw(out, ",\"senderPeerId\":");
  append_json_string(out, m.sender_peer_id);
  append_json_raw(out, ",\"senderName\":");
  append_json_string(out, m.sender_name);
  append_json_raw(out, ",\"recipientPeerId\":");
  append_json_string(out, m.recipient_peer_id);
  append_json_raw(out, ",\"body\":");
  append_json_string(out, m.body);
  append_json_raw(out, ",\"timestamp\":");
  append_json_integer(out, m.timestamp);
  append_json_raw(out, ",\"encrypted\":");
  append_json_bool(out, m.encrypted);
  append_json_raw(out, ",\"messageType\":");
  append_json_string(out, m.message_type);
  append_json_raw(out, ",\"replyTo\":");
  append_json_string(out, m.reply_to);
  append_json_raw(out, ",\"edited\":");
  append_json_bool(out, m.edited);
  append_json_raw(out, ",\"editedAt\":");
  append_json_integer(out, m.edited_at);
  append_json_raw(out, ",\"deliveryStatus\":");
  append_json_integer(out, m.delivery_status);
  append_json_raw(out, ",\"expiresAt\":");
  append_json_integer(out, m.expires_at);
  out.push_back('}');
}

// Runs a message query of `store` (a call taking the row visitor) and answers the rows as
// pre-serialised JSON text, written from the stepped rows in place and handed over as the
// answer without a copy.
template <typename Query>
Result<json> messages_json(Query&& query) {
  JsonTextBytes out{'['};
  Status read = query([&](const MessageRowView& m) {
    if (out.size() > 1) out.push_back(',');
    append_message(out, m);
  });
  if (!read) return std::move(read).take_error();
  out.push_back(']');
  return raw_json(std::move(out));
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

Result<json> get_all_messages(const Args& args, CoreState& state) {
  std::optional<int64_t> limit = args.int64_or_null("limit");
  if (limit && *limit < 1) {
    return std::move(invalid_arg("db_get_all_messages", "limit", "must be at least 1"))
        .take_error();
  }
  return with_messages(state, [&](MessageStore& store) {
    return messages_json([&](const MessageVisitor& visit) {
      return limit ? store.newest(*limit, visit) : store.all(visit);
    });
  });
}

Result<json> get_messages_before(const Args& args, CoreState& state) {
  constexpr const char* kName = "db_get_messages_before";
  int64_t limit = args.int64("limit");
  if (limit < 1 || limit > 1000) {
    return std::move(invalid_arg(kName, "limit", "must be between 1 and 1000")).take_error();
  }
  std::optional<std::string> peer = args.text_or_null("peerId2");
  std::optional<std::string> group = args.text_or_null("groupId");
  if (peer.has_value() == group.has_value()) {
    return fail(std::string("command ") + kName + " needs exactly one of peerId2 and groupId");
  }
  std::string before = args.text("beforeId");
  return with_messages(state, [&](MessageStore& store) {
    return messages_json([&](const MessageVisitor& visit) {
      return peer ? store.conversation_before(args.text("peerId1"), *peer, before, limit, visit)
                  : store.group_before(*group, before, limit, visit);
    });
  });
}

// Bounds each side of a window, which keeps one answer's text bounded.
constexpr int64_t kMaxWindowSide = 500;

Result<json> get_message_window(const Args& args, CoreState& state) {
  constexpr const char* kName = "db_get_message_window";
  const std::string bounds = "must be between 0 and " + std::to_string(kMaxWindowSide);
  int64_t before = args.int64("before");
  if (before < 0 || before > kMaxWindowSide) {
    return std::move(invalid_arg(kName, "before", bounds)).take_error();
  }
  int64_t after = args.int64("after");
  if (after < 0 || after > kMaxWindowSide) {
    return std::move(invalid_arg(kName, "after", bounds)).take_error();
  }
  return with_messages(state, [&](MessageStore& store) {
    return messages_json([&](const MessageVisitor& visit) {
      return store.window_around(args.text("messageId"), before, after, visit);
    });
  });
}

Result<json> get_messages_since(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return messages_json(
        [&](const MessageVisitor& visit) { return store.since(args.text("lastId"), visit); });
  });
}

Result<json> get_messages_by_ids(const Args& args, CoreState& state) {
  std::vector<std::string> ids = args.texts("ids");
  if (ids.empty() || ids.size() > kMaxIdsPerLookup) {
    return std::move(
               invalid_arg("db_get_messages_by_ids", "ids",
                           "must hold between 1 and " + std::to_string(kMaxIdsPerLookup) + " IDs"))
        .take_error();
  }
  return with_messages(state, [&](MessageStore& store) {
    return messages_json([&](const MessageVisitor& visit) { return store.by_ids(ids, visit); });
  });
}

Result<json> get_messages(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return messages_json([&](const MessageVisitor& visit) {
      return store.conversation(args.text("peerId1"), args.text("peerId2"), visit);
    });
  });
}

Result<json> get_message_ids(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return json_or_error(store.conversation_ids(args.text("peerId1"), args.text("peerId2")));
  });
}

Result<json> get_missing_messages(const Args& args, CoreState& state) {
  return with_messages(state, [&](MessageStore& store) {
    return messages_json([&](const MessageVisitor& visit) {
      return store.missing(args.text("peerId1"), args.text("peerId2"), args.texts("knownIds"),
                           visit);
    });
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

Result<json> prune_search_index(const Args&, CoreState& state) {
  return with_database(state, [](Database& db) { return json_or_error(SearchStore(db).prune()); });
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

// Whether `path` (resolved) is the live database or one of its companion files, which a
// backup written there would corrupt.
bool is_live_database(const CoreState& state, const std::filesystem::path& path) {
  auto live = resolve_path(state.data_dir() / kDatabaseFile);
  if (!live) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (path == std::filesystem::path(live->string() + suffix)) return true;
  }
  return false;
}

Result<json> backup(const Args& args, CoreState& state) {
  std::string path = args.text("path");
  return with_database(state, [&](Database& db) -> Result<json> {
    auto chosen = user_chosen_path(state, &db, path);
    if (!chosen) return std::move(chosen).take_error();
    if (is_live_database(state, *chosen)) {
      return fail("cannot back up onto the live database: " + path);
    }
    return null_or_error(backup_database(db, chosen->string()));
  });
}

}  // namespace

std::vector<Command> message_commands() {
  return {
      {"db_add_message", {record("message", kChatMessagePayload)}, add_message},
      {"db_get_all_messages", {int64_or_null("limit")}, get_all_messages},
      {"db_get_messages_since", {text("lastId")}, get_messages_since},
      {"db_get_messages", {text("peerId1"), text("peerId2")}, get_messages},
      {"db_get_messages_before",
       {text("peerId1"), text_or_null("peerId2"), text_or_null("groupId"), text("beforeId"),
        int64("limit")},
       get_messages_before},
      {"db_get_message_window",
       {text("messageId"), int64("before"), int64("after")},
       get_message_window},
      {"db_get_message_ids", {text("peerId1"), text("peerId2")}, get_message_ids},
      {"db_get_messages_by_ids", {text_list("ids")}, get_messages_by_ids},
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
      {"db_prune_search_index", {}, prune_search_index},
      {"db_search_messages", {text("query"), int64_or_null("limit")}, search_messages},
      {"db_backup", {text("path")}, backup},
  };
}

}  // namespace kelvoran
