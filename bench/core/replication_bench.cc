// Replication benchmarks: exporting and applying 10,000 changes of the change feed, and
// what replication adds to the cost of db_add_message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/setup.h"
#include "base/core_log.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "line_reporter.h"

namespace kelvoran {
namespace {

using bench::print_figure;

// Messages have twelve replicated value columns: 834 messages make 10,008 changes.
constexpr int kMessagesFor10kChanges = 834;

// A core on a fresh temporary data directory, with or without the replication extension
// (found where the development build puts it, beside this executable).
class BenchCore {
 public:
  explicit BenchCore(bool replicated) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    set_core_log_stream(LogStream::kStderr);
    state_.data_dir_override = dir_;
    std::vector<std::filesystem::path> candidates;
    if (replicated) candidates = default_extension_candidates();
    Status setup = run_setup(state_, candidates);
    if (!setup) throw std::runtime_error(setup.error());
    if (replicated) site_id_ = call("db_get_site_id", json::object()).get<std::string>();
  }
  ~BenchCore() {
    state_.db.reset();
    std::filesystem::remove_all(dir_);
  }
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;

  json call(std::string_view command, const json& args) {
    auto result = dispatch(state_, command, args);
    if (!result) throw std::runtime_error(std::string(command) + ": " + result.error());
    return std::move(result).value();
  }
  const std::string& site_id() const { return site_id_; }

  // Commits without waiting for the disk, so that a benchmark sees the work itself.
  void without_sync() { (void)(**state_.db->lock()).exec("PRAGMA synchronous = OFF"); }

  // Inserts messages in one transaction (the triggers record them as usual).
  void fill(int count, const std::string& body) {
    auto guard = state_.db->lock();
    Database& db = **guard;
    (void)db.exec("BEGIN");
    auto stmt = db.prepare(
        "INSERT INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
        "timestamp, encrypted, expires_at) VALUES (?1, 'a1b2c3d4', 'Ann', 'f0e1d2c3', ?2, ?3, 1, "
        "0)");
    for (int n = 0; n < count; ++n) {
      stmt->reset();
      (void)stmt->bind_all(id_for(n), body, int64_t{1765800000000} + n);
      (void)stmt->run();
    }
    (void)db.exec("COMMIT");
  }

  static std::string id_for(int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "01J%023lld", static_cast<long long>(n));
    return buf;
  }

 private:
  std::filesystem::path dir_;
  CoreState state_;
  std::string site_id_;
};

json message(int64_t n) {
  return {{"id", BenchCore::id_for(n)},
          {"senderPeerId", "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"},
          {"senderName", "Ann"},
          {"recipientPeerId", "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f"},
          {"body", "a message body of ordinary length, about sixty characters"},
          {"timestamp", 1765800000000 + n}};
}

void add_messages(benchmark::State& state, bool replicated, bool sync = true) {
  BenchCore core(replicated);
  if (!sync) core.without_sync();
  int64_t n = 0;
  for (auto _ : state) core.call("db_add_message", {{"message", message(n++)}});
  state.SetItemsProcessed(n);
}

void BM_AddMessagePlain(benchmark::State& state) { add_messages(state, false); }
void BM_AddMessageReplicated(benchmark::State& state) { add_messages(state, true); }
void BM_AddMessagePlainNoSync(benchmark::State& state) { add_messages(state, false, false); }
void BM_AddMessageReplicatedNoSync(benchmark::State& state) { add_messages(state, true, false); }

json export_all(BenchCore& from, const std::string& to_site) {
  return from.call("db_get_changes_since", {{"peerSiteId", to_site}, {"sinceVersion", 0}});
}

void BM_GetChangesSince10k(benchmark::State& state) {
  BenchCore source(true);
  source.fill(kMessagesFor10kChanges, "a message body of ordinary length, about sixty characters");
  size_t count = 0;
  for (auto _ : state) {
    json changes = export_all(source, "00");
    count = changes.size();
    benchmark::DoNotOptimize(changes);
  }
  state.counters["changes"] = static_cast<double>(count);
}

// Applies 10,000 changes to a fresh replica (every change creates or fills a row) or to
// one that wrote the same messages itself (every change is a conflict decided by value).
void apply_10k(benchmark::State& state, bool conflicting) {
  BenchCore source(true);
  source.fill(kMessagesFor10kChanges, "the body as the source wrote it");
  size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      BenchCore target(true);
      if (conflicting) target.fill(kMessagesFor10kChanges, "the body as the target wrote it");
      json changes = export_all(source, target.site_id());
      count = changes.size();
      state.ResumeTiming();
      target.call("db_apply_changes", {{"changes", changes}});
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["changes"] = static_cast<double>(count);
}

// Applies one part of a catch-up (about 1,000 changes) to a replica that already holds
// 100,000 messages: what each part costs late in a long catch-up.
void BM_ApplyPartInto100k(benchmark::State& state) {
  BenchCore source(true);
  source.fill(84, "a message body of ordinary length, about sixty characters");
  BenchCore target(true);
  target.without_sync();
  target.fill(100000, "a message body of ordinary length, about sixty characters");
  json changes = export_all(source, target.site_id());
  for (auto _ : state) {
    // Equal changes after the first round: the merge decides nothing, the cost is the apply.
    target.call("db_apply_changes", {{"changes", changes}});
  }
  state.counters["changes"] = static_cast<double>(changes.size());
}

void BM_ApplyChanges10kFresh(benchmark::State& state) { apply_10k(state, false); }
void BM_ApplyChanges10kConflicting(benchmark::State& state) { apply_10k(state, true); }

BENCHMARK(BM_AddMessagePlain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_AddMessageReplicated)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_AddMessagePlainNoSync)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_AddMessageReplicatedNoSync)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_GetChangesSince10k)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ApplyChanges10kFresh)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyChanges10kConflicting)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyPartInto100k)->Unit(benchmark::kMillisecond)->Iterations(20);

// Prints the insert overhead of replication: the replicated insert's time over the plain
// one's, as the application commits (waiting for the disk) and without the wait (the work
// replication adds, unmasked by the disk).
class ReplicationReporter : public bench::LineReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    bench::LineReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      for (auto& [prefix, time] : times_) {
        if (name.rfind(prefix + "/", 0) == 0) time = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ratio("replication.add_message_overhead", "BM_AddMessageReplicated", "BM_AddMessagePlain");
    ratio("replication.add_message_overhead_no_sync", "BM_AddMessageReplicatedNoSync",
          "BM_AddMessagePlainNoSync");
  }

 private:
  void ratio(const char* name, const std::string& replicated, const std::string& plain) {
    if (times_[plain] > 0 && times_[replicated] > 0) {
      print_figure(name, times_[replicated] / times_[plain], "x");
    }
  }
  std::map<std::string, double> times_ = {{"BM_AddMessagePlain", 0},
                                          {"BM_AddMessageReplicated", 0},
                                          {"BM_AddMessagePlainNoSync", 0},
                                          {"BM_AddMessageReplicatedNoSync", 0}};
};

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvoran::ReplicationReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
