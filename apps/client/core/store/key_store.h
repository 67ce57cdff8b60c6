#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

// A peer's X25519 public key as first pinned and last confirmed.
struct KnownKey {
  std::string peer_id;
  std::string x25519_public;  // hex
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  std::string display_name;
};

class KnownKeyStore {
 public:
  explicit KnownKeyStore(Database& db) : db_(db) {}

  // Inserts, or replaces the key and last_seen of a known peer ("upsert known_key failed").
  Status save(const std::string& peer_id, const std::string& x25519_public, int64_t now);
  Result<std::optional<KnownKey>> find(const std::string& peer_id);
  Result<std::vector<KnownKey>> all();
  Status update_display_name(const std::string& peer_id, const std::string& display_name);
  Status clear();

 private:
  Database& db_;
};

}  // namespace kelvoran
