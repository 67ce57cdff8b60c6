#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/query.h"

namespace kelvoran {

// One row of `messages`. On insert the edit and delivery members are ignored.
struct ChatMessage {
  std::string id;
  std::string sender_peer_id;
  std::string sender_name;
  std::string recipient_peer_id;
  std::string body;
  int64_t timestamp = 0;
  bool encrypted = false;
  std::string message_type = "text";
  std::string reply_to;
  bool edited = false;
  int64_t edited_at = 0;
  int32_t delivery_status = 0;
  int64_t expires_at = 0;
};

// Messages and the list of deleted message IDs (which keeps a deleted message from coming
// back through replication). A conversation is the messages between two peers, either way.
// Failures read "{what}: {reason}" with the texts the commands have always answered.
class MessageStore {
 public:
  explicit MessageStore(Database& db) : db_(db) {}

  // True when the message was new ("insert failed").
  Result<bool> add(const ChatMessage& message);
  Result<std::vector<ChatMessage>> all();
  Result<std::vector<ChatMessage>> since(const std::string& last_id);
  Result<std::vector<ChatMessage>> conversation(const std::string& peer_a,
                                                const std::string& peer_b);
  Result<std::vector<std::string>> conversation_ids(const std::string& peer_a,
                                                    const std::string& peer_b);
  // The conversation without the messages whose IDs are in `known` (any number of them).
  Result<std::vector<ChatMessage>> missing(const std::string& peer_a, const std::string& peer_b,
                                           const std::vector<std::string>& known);
  Status edit(const std::string& id, const std::string& new_body, bool encrypted,
              int64_t edited_at);
  Status mark_delivered(const std::string& id, int64_t status);
  Status mark_delivered(const std::vector<std::string>& ids, int64_t status);
  Result<std::vector<std::string>> peer_ids_with_messages();

  // Deleting records the IDs first; each of these runs in one transaction.
  Status remove(const std::string& id, int64_t now);
  Status remove_conversation(const std::string& peer_a, const std::string& peer_b, int64_t now);
  Status clear(int64_t now);

  Result<std::vector<std::string>> deleted_ids();
  Status clear_deleted_ids();
  // Drops deleted IDs older than 30 days, then the oldest beyond `max_keep`; the count
  // dropped.
  Result<int64_t> prune_deleted_ids(int64_t max_keep, int64_t now);

 private:
  Result<std::vector<ChatMessage>> select(const std::string& tail, const SqlValues& values);
  Database& db_;
};

}  // namespace kelvoran
