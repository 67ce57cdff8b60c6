// Identity and crypto benchmarks: the credential's Argon2id run, peer envelopes through the
// command table, raw envelope throughput, and reading sealed contacts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/setup.h"
#include "base/core_log.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "crypto/envelope.h"
#include "crypto/keys.h"
#include "identity/credential.h"
#include "identity/identity.h"
#include "identity/identity_keys.h"
#include "line_reporter.h"

namespace kelvoran {
namespace {

using bench::print_figure;

// A core on a fresh temporary data directory holding an identity made from `fill`.
class BenchCore {
 public:
  explicit BenchCore(unsigned char fill, bool with_database = false) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvoran-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    set_core_log_stream(LogStream::kStderr);
    state_.data_dir_override = dir_;
    if (with_database) {
      Status setup = run_setup(state_, {});
      if (!setup) throw std::runtime_error(setup.error());
    }
    SecretKey secret(Bytes(32, fill));
    **state_.identity.lock() = Identity::from_secret_bytes(secret.fixed());
  }
  ~BenchCore() {
    state_.db.reset();
    std::filesystem::remove_all(dir_);
  }
  json call(std::string_view command, const json& args = json::object()) {
    auto result = dispatch(state_, command, args);
    if (!result) throw std::runtime_error(std::string(command) + ": " + result.error());
    return std::move(result).value();
  }

 private:
  std::filesystem::path dir_;
  CoreState state_;
};

void BM_DeriveIdentity(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto identity = derive_identity("alice", "correct horse battery staple");
    benchmark::DoNotOptimize(identity);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  print_figure("derive_identity_median", ms[ms.size() / 2], "ms");
}
BENCHMARK(BM_DeriveIdentity)->Name("derive_identity")->Iterations(9)->Unit(benchmark::kMillisecond);

const std::string kText1KiB(1024, 'm');

// Alice seals 1 KiB for Bob per call, through the command table.
void BM_EncryptForPeer(benchmark::State& state) {
  BenchCore alice(1), bob(2);
  json args = {{"remoteX25519PublicHex", bob.call("get_x25519_public_key")},
               {"remotePeerId", bob.call("get_identity_info")["public_key"]},
               {"plaintext", kText1KiB}};
  for (auto _ : state) benchmark::DoNotOptimize(alice.call("encrypt_for_peer", args));
}
BENCHMARK(BM_EncryptForPeer)->Name("encrypt_for_peer_1KiB")->Unit(benchmark::kMicrosecond);

// Alice seals a group key (64 hex characters) for one member per call, through the command
// table: a rotation does this once for every member who stays.
void BM_EncryptGroupKeyForPeer(benchmark::State& state) {
  BenchCore alice(1), bob(2);
  json args = {{"remoteX25519PublicHex", bob.call("get_x25519_public_key")},
               {"remotePeerId", bob.call("get_identity_info")["public_key"]},
               {"plaintext", alice.call("generate_group_key")}};
  for (auto _ : state) benchmark::DoNotOptimize(alice.call("encrypt_for_peer", args));
}
BENCHMARK(BM_EncryptGroupKeyForPeer)
    ->Name("encrypt_for_peer_group_key")
    ->Unit(benchmark::kMicrosecond);

// Bob opens Alice's 1 KiB envelope per call, through the command table.
void BM_DecryptFromPeer(benchmark::State& state) {
  BenchCore alice(1), bob(2);
  json sealed =
      alice.call("encrypt_for_peer", {{"remoteX25519PublicHex", bob.call("get_x25519_public_key")},
                                      {"remotePeerId", bob.call("get_identity_info")["public_key"]},
                                      {"plaintext", kText1KiB}});
  json args = {{"remoteX25519PublicHex", alice.call("get_x25519_public_key")},
               {"remotePeerId", alice.call("get_identity_info")["public_key"]},
               {"ciphertextHex", sealed}};
  for (auto _ : state) benchmark::DoNotOptimize(bob.call("decrypt_from_peer", args));
}
BENCHMARK(BM_DecryptFromPeer)->Name("decrypt_from_peer_1KiB")->Unit(benchmark::kMicrosecond);

constexpr std::size_t k64KiB = 64 * 1024;

void BM_SealEnvelope(benchmark::State& state) {
  SecretKey key = generate_group_key();
  Bytes plaintext(k64KiB, 0x42);
  for (auto _ : state) benchmark::DoNotOptimize(seal_envelope(key, plaintext));
  state.counters["MB_per_s"] =
      benchmark::Counter(k64KiB / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SealEnvelope)->Name("envelope_seal_64KiB")->Unit(benchmark::kMicrosecond);

void BM_OpenEnvelope(benchmark::State& state) {
  SecretKey key = generate_group_key();
  Bytes envelope = seal_envelope(key, Bytes(k64KiB, 0x42)).value();
  for (auto _ : state) benchmark::DoNotOptimize(open_envelope(key, envelope));
  state.counters["MB_per_s"] =
      benchmark::Counter(k64KiB / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenEnvelope)->Name("envelope_open_64KiB")->Unit(benchmark::kMicrosecond);

void BM_GetContacts(benchmark::State& state) {
  BenchCore core(3, /*with_database=*/true);
  for (int n = 0; n < 1000; ++n) {
    core.call("db_add_contact", {{"peerId", "peer-" + std::to_string(n)},
                                 {"displayName", "Contact " + std::to_string(n)},
                                 {"status", "accepted"},
                                 {"direction", n % 2 ? "incoming" : "outgoing"}});
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    json contacts = core.call("db_get_contacts");
    rows = contacts.size();
  }
  if (rows != 1000) state.SkipWithError("db_get_contacts lost rows");
}
BENCHMARK(BM_GetContacts)->Name("db_get_contacts_1000_sealed")->Unit(benchmark::kMillisecond);

// Adds the target line after the group key's sealing figure.
class IdentityReporter : public bench::LineReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    bench::LineReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.benchmark_name() != "encrypt_for_peer_group_key") continue;
      print_figure("encrypt_for_peer_group_key.target_max", kSealGroupKeyTargetUs,
                   benchmark::GetTimeUnitString(run.time_unit));
    }
  }

 private:
  static constexpr double kSealGroupKeyTargetUs = 80;
};

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvoran::IdentityReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
