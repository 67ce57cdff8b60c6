/*
 * Fills a benchmark database with a synthetic chat history and its full-text index. history_text
 * builds each row's body from its row number alone, drawing words through a shared Zipf table and
 * appending the quarter and rare words by fixed rules. write_history walks the rows oldest first,
 * picks each row's peers, sender name, timestamp and ID, and inserts the row into both messages
 * and message_fts inside batched transactions.
 */
#include "search_history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace kelvoran::bench {
namespace {

// Everyday chat words, most frequent first; drawn with Zipf weights by rank.
constexpr std::array kVocabulary = {
    "the",      "you",      "and",     "to",       "it",       "that",    "is",      "for",
    "we",       "on",       "have",    "what",     "can",      "just",    "will",    "not",
    "this",     "are",      "but",     "with",     "so",       "do",      "at",      "was",
    "me",       "know",     "if",      "get",      "be",       "like",    "my",      "think",
    "good",     "time",     "going",   "see",      "later",    "then",    "now",     "yes",
    "today",    "back",     "work",    "there",    "sure",     "need",    "about",   "how",
    "home",     "call",     "maybe",   "thanks",   "great",    "send",    "from",    "one",
    "still",    "right",    "want",    "really",   "after",    "tonight", "lunch",   "week",
    "meeting",  "plan",     "place",   "play",     "please",   "planet",  "plate",   "plastic",
    "train",    "station",  "dinner",  "weekend",  "photo",    "music",   "movie",   "office",
    "project",  "deadline", "morning", "evening",  "weather",  "rain",    "sunny",   "market",
    "bread",    "garden",   "friends", "family",   "birthday", "holiday", "flight",  "hotel",
    "ticket",   "doctor",   "school",  "homework", "football", "game",    "score",   "team",
    "coffee",   "tea",      "kitchen", "recipe",   "book",     "library", "river",   "bridge",
    "mountain", "beach",    "sunset",  "picture",  "message",  "phone",   "battery", "charger",
    "laptop",   "update",   "review",  "draft",    "budget",   "invoice", "client",  "server",
    "network",  "bicycle",  "parking", "traffic",  "bus",      "taxi",    "airport", "luggage",
    "museum",   "concert",  "theatre", "festival", "lantern",  "harbour", "orchard", "velvet",
    "copper",   "glacier",  "canyon",  "meadow",   "willow",   "ember",   "saffron", "quartz",
};

class ZipfWords {
 public:
  // Stores running sums of 1/(rank+1)^1.07, then divides them by the total so the last entry is
  // 1.0; rank 0 weighs 1 and rank 1 about 0.476.
  ZipfWords() {
    double sum = 0;
    for (size_t rank = 0; rank < kVocabulary.size(); ++rank) {
      sum += 1.0 / std::pow(static_cast<double>(rank + 1), 1.07);
      cumulative_.push_back(sum);
    }
    for (double& c : cumulative_) c /= sum;
  }
  const char* draw(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    // lower_bound finds the first running sum at or above u, so each word is picked with
    // probability proportional to its weight; the min keeps the index within the vocabulary.
    size_t i = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return kVocabulary[std::min(i, kVocabulary.size() - 1)];
  }

 private:
  std::vector<double> cumulative_;
};

// Crockford base 32, as the application's IDs: 10 characters of milliseconds, 16 of sequence.
std::string ulid_at(int64_t timestamp, int64_t sequence) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string id(26, '0');
  // Writes value's base-32 digits right to left into the slot [from, from+length) and drops any
  // digits that do not fit.
  auto put = [&](uint64_t value, size_t from, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      id[from + length - 1 - i] = kAlphabet[value % 32];
      value /= 32;
    }
  };
  put(static_cast<uint64_t>(timestamp), 0, 10);
  put(static_cast<uint64_t>(sequence), 10, 16);
  return id;
}

std::string made_up_peer(int64_t n) {
  std::string hex = "0123456789abcdef";
  std::string id(64, 'c');
  // Only the last 8 characters carry n's low 32 bits in hex; n = 3 ends in "cccc00000003".
  for (size_t i = 0; i < 8; ++i) id[63 - i] = hex[(n >> (4 * i)) & 15];
  return id;
}

constexpr int64_t kRowsPerTransaction = 5000;
constexpr int64_t kOtherConversations = 20;
constexpr int64_t kRowSpacingMs = 3000;

}  // namespace

std::string history_text(int64_t n, int64_t total) {
  static const ZipfWords words;
  // The generator is seeded from n alone, so a row always gets the same text whatever order rows
  // are built in.
  std::mt19937_64 rng(static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ULL + 1);
  // Gives 3 to 24 words.
  int count = 3 + static_cast<int>(rng() % 22);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (!text.empty()) text += ' ';
    text += words.draw(rng);
  }
  if (rng() % 4 == 0) text += std::string(" ") + kQuarterWord;
  // For 1,000,000 rows the stride is 125,000, so the rare word lands on rows 62,500, 187,500 and
  // so on, 8 rows in all.
  if (n % (total / kRareCount) == total / (2 * kRareCount)) text += std::string(" ") + kRareWord;
  return text;
}

Status write_history(Database& db, const HistoryShape& shape) {
  auto insert_message = db.prepare(
      "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
      "timestamp, encrypted, message_type, reply_to, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "0, 'text', '', 0)");
  if (!insert_message) return fail(insert_message.error());
  auto insert_entry = db.prepare(
      "INSERT INTO message_fts (message_id, plaintext_body, sender_name, timestamp) VALUES (?1, "
      "?2, ?3, ?4)");
  if (!insert_entry) return fail(insert_entry.error());

  const int64_t first = shape.ends_at - shape.messages * kRowSpacingMs;
  // With 50,000 partner rows this is 10,000, so rows 0, 10,000, …, 40,000 get the jump word, row 0
  // being the oldest.
  const int64_t jump_every = shape.partner_messages / kJumpCount;
  for (int64_t n = 0; n < shape.messages; ++n) {
    // Each 5,000 rows commit the open transaction and start another; the COMMIT after the loop
    // closes the last batch.
    if (n % kRowsPerTransaction == 0) {
      if (n > 0) {
        if (Status s = db.exec("COMMIT"); !s) return s;
      }
      if (Status s = db.exec("BEGIN"); !s) return s;
    }
    std::string text = history_text(n, shape.messages);
    std::string other;
    if (n < shape.partner_messages) {
      other = shape.partner_peer_id;
      if (n % jump_every == 0) text += std::string(" ") + kJumpWord;
    } else {
      // Rows past the partner conversation cycle through 20 made-up peers by n mod 20.
      other = made_up_peer(n % kOtherConversations);
    }
    // Even rows are sent by the own peer, odd rows by the other side.
    const bool own = n % 2 == 0;
    const std::string& sender = own ? shape.own_peer_id : other;
    const std::string& recipient = own ? other : shape.own_peer_id;
    // The other side's name uses its last 6 characters, e.g. "friend 000003".
    const std::string name = own ? "me" : "friend " + other.substr(58);
    const int64_t timestamp = first + n * kRowSpacingMs;
    // The ID holds the timestamp in front and n behind, so each row gets a distinct ID and IDs
    // sort by time.
    const std::string id = ulid_at(timestamp, n);

    // Each statement is reset before rebinding so that it can run again for the next row.
    insert_message->reset();
    if (Status s = insert_message->bind_all(id, sender, name, recipient, text, timestamp); !s) {
      return s;
    }
    if (Status s = insert_message->run(); !s) return s;
    insert_entry->reset();
    if (Status s = insert_entry->bind_all(id, text, name, timestamp); !s) return s;
    if (Status s = insert_entry->run(); !s) return s;
  }
  return db.exec("COMMIT");
}

}  // namespace kelvoran::bench
