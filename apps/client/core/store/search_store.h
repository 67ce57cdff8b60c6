#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

// The plain text of a message as the full-text index keeps it (the stored body may be
// sealed; the index holds what the user can search for).
struct IndexedMessage {
  std::string message_id;
  std::string plaintext_body;
  std::string sender_name;
  int64_t timestamp = 0;
};

struct SearchHit {
  std::string message_id;
  std::string snippet;  // the body around the match, matches inside <mark>...</mark>
  std::string sender_name;
  int64_t timestamp = 0;
};

class SearchStore {
 public:
  explicit SearchStore(Database& db) : db_(db) {}

  // Replaces the message's entry, in one transaction.
  Status index(const IndexedMessage& message);
  // Drops the entries of messages no longer stored (deleted before their entries went
  // with them, or indexed but never stored); the number dropped.
  Result<int64_t> prune();
  // Best matches first; `query` is FTS5 query syntax.
  Result<std::vector<SearchHit>> search(const std::string& query, int64_t limit);

 private:
  Database& db_;
};

}  // namespace kelvoran
