#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"

namespace kelvoran::bench {

// A searchable history of plain-text messages with the word spread of ordinary chat: common
// words by a Zipf law over a fixed vocabulary, one word in a quarter of the messages, a rare
// word in a handful, and one conversation of its own whose oldest message holds a marker word.
struct HistoryShape {
  int64_t messages = 1'000'000;
  // The conversation between `own_peer_id` and `partner_peer_id`: the oldest rows of all.
  int64_t partner_messages = 50'000;
  std::string own_peer_id;
  std::string partner_peer_id;
  // Newest row's timestamp (ms); rows are a few seconds apart going back from there.
  int64_t ends_at = 0;
};

// Words the figures search for.
inline constexpr const char* kRareWord = "quokka";  // in kRareCount messages
inline constexpr int64_t kRareCount = 8;
inline constexpr const char* kQuarterWord = "tomorrow";  // in a quarter of the messages
inline constexpr const char* kPairFirst = "coffee";      // with kQuarterWord: two words
inline constexpr const char* kPrefix = "pla";            // plan, place, play, planet...
// In the partner conversation's oldest message and a few later ones.
inline constexpr const char* kJumpWord = "zeppelin";
inline constexpr int64_t kJumpCount = 5;

// The text of row `n` of a history of `total` rows (deterministic).
std::string history_text(int64_t n, int64_t total);

// Writes the rows into `messages` and the full-text index, in transactions of a few
// thousand rows (so that a running host waiting on the file is held up only briefly).
Status write_history(Database& db, const HistoryShape& shape);

}  // namespace kelvoran::bench
