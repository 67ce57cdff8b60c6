#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// A message row as it is stepped, its texts read in place: valid only during the visitor's
// call, so an answer can be written from the row without copying it first.
struct MessageRowView {
  std::string_view id;
  std::string_view sender_peer_id;
  std::string_view sender_name;
  std::string_view recipient_peer_id;
  std::string_view body;
  int64_t timestamp = 0;
  bool encrypted = false;
  std::string_view message_type;
  std::string_view reply_to;
  bool edited = false;
  int64_t edited_at = 0;
  int32_t delivery_status = 0;
  int64_t expires_at = 0;
};

// Takes each message of a query as its row is stepped.
using MessageVisitor = std::function<void(const MessageRowView&)>;

// Messages and the list of deleted message IDs (which keeps a deleted message from coming
// back through replication). A conversation is the messages between two peers, either way.
// Failures read "{what}: {reason}" with the texts the commands have always answered.
class MessageStore {
 public:
  explicit MessageStore(Database& db) : db_(db) {}

  // True when the message was new ("insert failed").
  Result<bool> add(const ChatMessage& message);
  // The message queries hand their rows, in ascending ID order, to `visit`.
  Status all(const MessageVisitor& visit);
  // The newest `limit` messages.
  Status newest(int64_t limit, const MessageVisitor& visit);
  Status since(const std::string& last_id, const MessageVisitor& visit);
  Status conversation(const std::string& peer_a, const std::string& peer_b,
                      const MessageVisitor& visit);
  // A page of history: the newest `limit` messages with IDs below `before_id` (all when
  // empty). A group's messages are those addressed to its ID.
  Status conversation_before(const std::string& peer_a, const std::string& peer_b,
                             const std::string& before_id, int64_t limit,
                             const MessageVisitor& visit);
  Status group_before(const std::string& group_id, const std::string& before_id, int64_t limit,
                      const MessageVisitor& visit);
  // The message `id` with at most `before` older and `after` newer messages of its
  // conversation (its group's when it is addressed to a stored group), ascending; nothing
  // when `id` is not stored.
  Status window_around(const std::string& id, int64_t before, int64_t after,
                       const MessageVisitor& visit);
  Result<std::vector<std::string>> conversation_ids(const std::string& peer_a,
                                                    const std::string& peer_b);
  // The messages whose IDs are in `ids` (any number of them, repeats harmless); IDs not
  // held are simply left out.
  Status by_ids(const std::vector<std::string>& ids, const MessageVisitor& visit);
  // The conversation without the messages whose IDs are in `known` (any number of them).
  Status missing(const std::string& peer_a, const std::string& peer_b,
                 const std::vector<std::string>& known, const MessageVisitor& visit);
  Status edit(const std::string& id, const std::string& new_body, bool encrypted,
              int64_t edited_at);
  Status mark_delivered(const std::string& id, int64_t status);
  Status mark_delivered(const std::vector<std::string>& ids, int64_t status);
  Result<std::vector<std::string>> peer_ids_with_messages();

  // Deleting records the IDs first and takes the messages' search entries and reactions
  // with them; each of these runs in one transaction.
  Status remove(const std::string& id, int64_t now);
  Status remove_conversation(const std::string& peer_a, const std::string& peer_b, int64_t now);
  Status clear(int64_t now);

  Result<std::vector<std::string>> deleted_ids();
  Status clear_deleted_ids();
  // Drops deleted IDs older than 30 days, then the oldest beyond `max_keep`; the count
  // dropped.
  Result<int64_t> prune_deleted_ids(int64_t max_keep, int64_t now);

 private:
  Status select(const std::string& tail, const SqlValues& values, const MessageVisitor& visit);
  Status page_before(std::string where, SqlValues values, const std::string& before_id,
                     int64_t limit, const MessageVisitor& visit);
  Database& db_;
};

}  // namespace kelvoran
