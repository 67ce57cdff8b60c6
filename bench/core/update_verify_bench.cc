// Verification of a 200 MiB update package against its minisign signature, as the updater
// does it: read in 64 KiB pieces through the core's streaming verifier. Prints the time
// (median of a few runs) and the peak resident memory above the process's idle level.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "crypto/minisign_key.h"
#include "crypto/minisign_verifier.h"
#include "line_reporter.h"

namespace {

using namespace kelvoran;

constexpr size_t kPackageBytes = size_t{200} << 20;
constexpr size_t kPiece = 64 * 1024;
constexpr int kRuns = 5;
constexpr char kComment[] = "version:9.9.9 platform:linux-x86_64 file:kelvoran-9.9.9.tar.gz";

std::string base64(const std::vector<unsigned char>& bytes) {
  return encode_base64(bytes.data(), bytes.size());
}

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct SignedPackage {
  std::string public_key_setting;
  std::string signature_text;
};

// Writes the package and signs it the way minisign does (prehashed "ED").
SignedPackage write_signed_package(const std::filesystem::path& path) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  unsigned char key_id[8];
  randombytes_buf(key_id, sizeof key_id);

  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, 64);
  std::vector<unsigned char> piece(1 << 20);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (size_t written = 0; written < kPackageBytes; written += piece.size()) {
    randombytes_buf(piece.data(), piece.size());
    crypto_generichash_update(&hash, piece.data(), piece.size());
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) std::abort();
  }
  ::close(fd);
  unsigned char digest[64];
  crypto_generichash_final(&hash, digest, sizeof digest);

  std::vector<unsigned char> signature_blob = {'E', 'D'};
  signature_blob.insert(signature_blob.end(), key_id, key_id + 8);
  unsigned char signature[64];
  crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key);
  signature_blob.insert(signature_blob.end(), signature, signature + 64);
  std::vector<unsigned char> global_input(signature, signature + 64);
  global_input.insert(global_input.end(), kComment, kComment + sizeof kComment - 1);
  std::vector<unsigned char> global(64);
  crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                       secret_key);
  sodium_memzero(secret_key, sizeof secret_key);

  std::vector<unsigned char> key_blob = {'E', 'd'};
  key_blob.insert(key_blob.end(), key_id, key_id + 8);
  key_blob.insert(key_blob.end(), public_key, public_key + 32);
  const std::string key_file = "untrusted comment: bench key\n" + base64(key_blob) + "\n";
  SignedPackage package;
  package.public_key_setting =
      encode_base64(reinterpret_cast<const unsigned char*>(key_file.data()), key_file.size());
  package.signature_text = "untrusted comment: bench signature\n" + base64(signature_blob) +
                           "\ntrusted comment: " + kComment + "\n" + base64(global) + "\n";
  return package;
}

bool verify(const std::filesystem::path& path, const MinisignPublicKey& key,
            const std::string& signature) {
  auto verifier = MinisignVerifier::begin(key, signature);
  if (!verifier) return false;
  std::vector<unsigned char> piece(kPiece);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got;
  while ((got = ::read(fd, piece.data(), piece.size())) > 0) {
    verifier->update(ByteView(piece.data(), static_cast<size_t>(got)));
  }
  ::close(fd);
  return verifier->finish(kComment).ok();
}

}  // namespace

int main() {
  ensure_sodium();
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kelvoran-bench-package-" + std::to_string(getpid()));
  const SignedPackage package = write_signed_package(path);
  auto key = parse_minisign_public_key(package.public_key_setting);
  if (!key) return 1;

  std::vector<double> seconds;
  long peak_above_idle_kib = 0;
  for (int run = 0; run < kRuns; ++run) {
    reset_peak();
    const long idle = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    if (!verify(path, *key, package.signature_text)) {
      std::fprintf(stderr, "verification failed\n");
      std::filesystem::remove(path);
      return 1;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak_above_idle_kib = std::max(peak_above_idle_kib, status_kib("VmHWM") - idle);
  }
  std::filesystem::remove(path);
  std::sort(seconds.begin(), seconds.end());
  kelvoran::bench::print_figure("update_verify_200mib", seconds[seconds.size() / 2], "s");
  kelvoran::bench::print_figure("update_verify_peak_mem", peak_above_idle_kib / 1024.0, "MiB");
  return 0;
}
