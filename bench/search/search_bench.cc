// Full-text search over a million messages: the core's answer to the panel's queries (quoted
// words, the last one also as a prefix) timed through the command table, p50 and p99.
//
// With `--seed DATA_DIR --own PEER_ID --partner PEER_ID` it writes the same history into a
// stopped host's data directory instead (the figures of the running application use it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/setup.h"
#include "base/core_log.h"
#include "bridge/raw_json.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "line_reporter.h"
#include "search_history.h"

namespace kelvoran::bench {
namespace {

constexpr int kWarmUpRuns = 5;
constexpr int kRuns = 300;
// A slow query stops earlier, after at least kMinRuns.
constexpr int kMinRuns = 20;
constexpr double kBudgetMs = 5'000;
// As many as the panel shows.
constexpr int64_t kHitLimit = 20;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::string quoted(const std::string& word) { return "\"" + word + "\""; }

Status seed(CoreState& state, const HistoryShape& shape) {
  auto guard = state.db->lock();
  if (!guard) return fail(guard.error());
  return write_history(**guard, shape);
}

int run_figures() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kelvoran-search-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(pattern.data());
  int code = 0;
  {
    CoreState state;
    state.data_dir_override = dir;
    // Without the replication extension: the query reads only the full-text index, and the
    // history is written several times faster.
    if (Status s = run_setup(state, {}); !s) throw std::runtime_error(s.error());
    HistoryShape shape;
    shape.own_peer_id = std::string(64, 'a');
    shape.partner_peer_id = std::string(64, 'b');
    shape.ends_at = 1'765'800'000'000;
    auto started = std::chrono::steady_clock::now();
    if (Status s = seed(state, shape); !s) throw std::runtime_error(s.error());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    print_figure("search.seed_rows_per_s", static_cast<double>(shape.messages) / seconds, "rows/s");

    const std::string rare = kRareWord, quarter = kQuarterWord, first = kPairFirst;
    // name -> query, in the panel's forms: every word quoted, the last also as a prefix.
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"rare_quoted", quoted(rare)},
        {"rare_prefix", quoted(rare) + "*"},
        {"quarter_quoted", quoted(quarter)},
        {"quarter_prefix", quoted(quarter) + "*"},
        {"two_words_quoted", quoted(first) + " " + quoted(quarter)},
        {"two_words_prefix", quoted(first) + " " + quoted(quarter) + "*"},
        {"prefix3", quoted(kPrefix) + "*"},
    };
    for (const auto& [name, query] : queries) {
      std::vector<double> ms;
      size_t hits = 0;
      double spent = 0;
      for (int run = 0; run < kWarmUpRuns + kRuns; ++run) {
        if (run >= kWarmUpRuns + kMinRuns && spent > kBudgetMs) break;
        auto start = std::chrono::steady_clock::now();
        auto answer =
            dispatch(state, "db_search_messages", {{"query", query}, {"limit", kHitLimit}});
        if (!answer) throw std::runtime_error(name + ": " + answer.error());
        std::string storage;
        std::string_view text = answer_view(answer.value(), storage);
        auto end = std::chrono::steady_clock::now();
        hits = answer.value().size();
        if (text.empty()) throw std::runtime_error(name + ": empty answer");
        if (run >= kWarmUpRuns) {
          ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
          spent += ms.back();
        }
      }
      if (hits == 0) {
        std::fprintf(stderr, "search: %s found nothing\n", name.c_str());
        code = 1;
      }
      print_figure("search.core_" + name + "_p50", percentile(ms, 50), "ms");
      print_figure("search.core_" + name + "_p99", percentile(ms, 99), "ms");
      print_figure("search.core_" + name + "_hits", static_cast<double>(hits), "hits");
    }
  }
  std::filesystem::remove_all(dir);
  return code;
}

// --seed DIR --own ID --partner ID [--messages N] [--partner-messages N] [--ends-at MS]
int run_seed(const std::map<std::string, std::string>& options) {
  for (const char* required : {"--seed", "--own", "--partner", "--ends-at"}) {
    if (!options.contains(required)) {
      std::fprintf(stderr, "missing %s\n", required);
      return 2;
    }
  }
  HistoryShape shape;
  shape.own_peer_id = options.at("--own");
  shape.partner_peer_id = options.at("--partner");
  shape.ends_at = std::stoll(options.at("--ends-at"));
  if (options.contains("--messages")) shape.messages = std::stoll(options.at("--messages"));
  if (options.contains("--partner-messages")) {
    shape.partner_messages = std::stoll(options.at("--partner-messages"));
  }
  CoreState state;
  state.data_dir_override = options.at("--seed");
  // As the host opens it: with the replication extension, so that its triggers run.
  if (Status s = run_setup(state, default_extension_candidates()); !s) {
    std::fprintf(stderr, "setup failed: %s\n", s.error().c_str());
    return 1;
  }
  if (Status s = seed(state, shape); !s) {
    std::fprintf(stderr, "seeding failed: %s\n", s.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kelvoran::bench

int main(int argc, char** argv) {
  kelvoran::set_core_log_stream(kelvoran::LogStream::kStderr);
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  try {
    return options.empty() ? kelvoran::bench::run_figures() : kelvoran::bench::run_seed(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "search: %s\n", error.what());
    return 1;
  }
}
