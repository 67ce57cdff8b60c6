// Store benchmarks: the cost of the command table over raw SQLite, bulk reads with JSON
// serialisation, full-text search at scale, batched delivery updates and large known-ID lists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/setup.h"
#include "base/core_log.h"
#include "bridge/raw_json.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "line_reporter.h"

namespace kelvoran {
namespace {

using bench::print_figure;

// A core on a fresh temporary data directory.
class BenchCore {
 public:
  BenchCore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    set_core_log_stream(LogStream::kStderr);
    state_.data_dir_override = dir_;
    Status setup = run_setup(state_, {});
    if (!setup) throw std::runtime_error(setup.error());
  }
  ~BenchCore() {
    state_.db.reset();
    std::filesystem::remove_all(dir_);
  }
  json call(std::string_view command, const json& args) {
    auto result = dispatch(state_, command, args);
    if (!result) throw std::runtime_error(std::string(command) + ": " + result.error());
    return std::move(result).value();
  }
  Database& db() { return **state_.db->lock(); }

 private:
  std::filesystem::path dir_;
  CoreState state_;
};

std::string id_for(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "01J%023lld", static_cast<long long>(n));
  return buf;
}

json message(int64_t n) {
  return {{"id", id_for(n)},
          {"senderPeerId", "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"},
          {"senderName", "Ann"},
          {"recipientPeerId", "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f"},
          {"body", "a message body of ordinary length, about sixty characters"},
          {"timestamp", 1765800000000 + n}};
}

void BM_AddMessageThroughTable(benchmark::State& state) {
  BenchCore core;
  int64_t n = 0;
  for (auto _ : state) core.call("db_add_message", {{"message", message(n++)}});
  state.SetItemsProcessed(n);
}

void BM_AddMessageRawInsert(benchmark::State& state) {
  BenchCore core;
  Database& db = core.db();
  int64_t n = 0;
  for (auto _ : state) {
    json m = message(n++);
    auto stmt = db.prepare(
        "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
        "timestamp, encrypted, message_type, reply_to, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10)");
    (void)stmt->bind_all(m["id"].get<std::string>(), m["senderPeerId"].get<std::string>(),
                         m["senderName"].get<std::string>(),
                         m["recipientPeerId"].get<std::string>(), m["body"].get<std::string>(),
                         m["timestamp"].get<int64_t>(), int64_t{0}, std::string("text"),
                         std::string(""), int64_t{0});
    (void)stmt->run();
  }
  state.SetItemsProcessed(n);
}

void BM_GetAllMessages50k(benchmark::State& state) {
  BenchCore core;
  for (int64_t n = 0; n < 50'000; ++n) core.call("db_add_message", {{"message", message(n)}});
  size_t bytes = 0;
  for (auto _ : state) {
    // To the text a host writes: the answer arrives pre-serialised, and hosts write it from
    // where it lies.
    json answer = core.call("db_get_all_messages", json::object());
    std::string storage;
    std::string_view text = answer_view(answer, storage);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

const char* const kWords[] = {
    "alpha",  "bravo", "charlie", "delta",  "echo",     "foxtrot", "golf",   "hotel",  "india",
    "juliet", "kilo",  "lima",    "mike",   "november", "oscar",   "papa",   "quebec", "romeo",
    "sierra", "tango", "uniform", "victor", "whiskey",  "xray",    "yankee", "zulu"};

// Indexes `count` messages of random words (plus a numbered rare word) inside one
// transaction, then reports the median latency of searches for single words.
void search_p50(int64_t count, const std::string& name) {
  BenchCore core;
  std::mt19937 rng(7);
  {
    Database& db = core.db();
    (void)db.exec("BEGIN");
    auto stmt = db.prepare(
        "INSERT INTO message_fts (message_id, plaintext_body, sender_name, timestamp) VALUES "
        "(?1, ?2, 'Ann', ?3)");
    for (int64_t n = 0; n < count; ++n) {
      std::string body;
      for (int w = 0; w < 8; ++w) body += std::string(kWords[rng() % 26]) + " ";
      body += "tag" + std::to_string(n % 5000);
      stmt->reset();
      (void)stmt->bind_all(id_for(n), body, n);
      (void)stmt->run();
    }
    (void)db.exec("COMMIT");
  }
  std::vector<double> micros;
  for (int i = 0; i < 200; ++i) {
    std::string query = "tag" + std::to_string(rng() % 5000);
    auto start = std::chrono::steady_clock::now();
    json hits = core.call("db_search_messages", {{"query", query}});
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hits);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  print_figure(name, micros[micros.size() / 2] / 1000.0, "ms");
}

void BM_MarkDeliveredBatch1000(benchmark::State& state) {
  BenchCore core;
  json ids = json::array();
  for (int64_t n = 0; n < 1000; ++n) {
    core.call("db_add_message", {{"message", message(n)}});
    ids.push_back(id_for(n));
  }
  int status = 1;
  for (auto _ : state) core.call("db_mark_delivered_batch", {{"ids", ids}, {"status", ++status}});
}

// A peer that knows 100,000 IDs (10,000 of them ours) asks what it is missing.
void BM_MissingMessages100kKnownIds(benchmark::State& state) {
  BenchCore core;
  json known = json::array();
  for (int64_t n = 0; n < 100000; ++n) {
    if (n < 10010) core.call("db_add_message", {{"message", message(n)}});
    if (n >= 10) known.push_back(id_for(n));
  }
  json args = {{"peerId1", message(0)["senderPeerId"]},
               {"peerId2", message(0)["recipientPeerId"]},
               {"knownIds", known}};
  for (auto _ : state) {
    json missing = core.call("db_get_missing_messages", args);
    if (missing.size() != 10) throw std::runtime_error("unexpected answer");
  }
}

BENCHMARK(BM_AddMessageThroughTable)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_AddMessageRawInsert)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_GetAllMessages50k)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MarkDeliveredBatch1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MissingMessages100kKnownIds)->Unit(benchmark::kMillisecond)->Iterations(5);

// Collects per-iteration times of the two insert benchmarks to print their ratio, and the
// full read's time beside its target.
class StoreReporter : public bench::LineReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    bench::LineReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      if (name.find("BM_AddMessageThroughTable") == 0) table_ = run.GetAdjustedRealTime();
      if (name.find("BM_AddMessageRawInsert") == 0) raw_ = run.GetAdjustedRealTime();
      if (name.find("BM_GetAllMessages50k") == 0) all_messages_ms_ = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    if (table_ > 0 && raw_ > 0) {
      print_figure("store.add_message_table_rate_vs_raw", 100.0 * raw_ / table_, "%");
    }
    if (all_messages_ms_ > 0) {
      print_figure("store.get_all_messages_50k", all_messages_ms_, "ms");
      print_figure("store.get_all_messages_50k.target_max", kAllMessagesTargetMs, "ms");
    }
  }

 private:
  static constexpr double kAllMessagesTargetMs = 150;
  double table_ = 0;
  double raw_ = 0;
  double all_messages_ms_ = 0;
};

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvoran::StoreReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kelvoran::search_p50(100'000, "store.search_p50_100k");
  kelvoran::search_p50(1'000'000, "store.search_p50_1m");
  return 0;
}
