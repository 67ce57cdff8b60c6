#include "crypto/minisign_verifier.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace kelvoran {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kSignatureBlobSize = 2 + 8 + 64;
constexpr size_t kHashSize = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512
static_assert(kHashSize == 64);
// minisign itself writes trusted comments of at most a few kilobytes.
constexpr size_t kMaxSignatureText = 8192;

// The text split at line ends ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<MinisignVerifier> MinisignVerifier::begin(const MinisignPublicKey& key,
                                                 std::string_view signature_text) {
  ensure_sodium();
  const Error unparseable = fail("update signature does not parse");
  if (signature_text.size() > kMaxSignatureText) return unparseable;
  std::vector<std::string_view> lines = lines_of(signature_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return unparseable;
  }
  auto blob = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!blob || blob->size() != kSignatureBlobSize || !global || global->size() != 64) {
    return unparseable;
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(blob->data()), 2);
  if (algorithm == "Ed") return fail("update signature uses the legacy Ed form");
  if (algorithm != "ED") return unparseable;
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2)) {
    return fail("update signature was made by another key");
  }

  MinisignVerifier verifier;
  verifier.public_key_ = key.key;
  std::copy_n(blob->begin() + 10, 64, verifier.signature_.begin());
  std::copy_n(global->begin(), 64, verifier.global_signature_.begin());
  verifier.trusted_comment_ = std::string(lines[2].substr(kTrustedPrefix.size()));
  verifier.hash_ = std::make_unique<crypto_generichash_state>();
  crypto_generichash_init(verifier.hash_.get(), nullptr, 0, kHashSize);
  return verifier;
}

void MinisignVerifier::update(ByteView bytes) {
  assert(hash_ && "update() after finish()");
  crypto_generichash_update(hash_.get(), bytes.data(), bytes.size());
}

Status MinisignVerifier::finish(std::string_view expected_trusted_comment) {
  assert(hash_ && "finish() called twice");
  std::array<unsigned char, kHashSize> digest{};
  crypto_generichash_final(hash_.get(), digest.data(), digest.size());
  hash_.reset();
  if (crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(),
                                  public_key_.data()) != 0) {
    return fail("update signature does not match the package");
  }
  // The global signature covers the file signature followed by the trusted comment.
  std::vector<unsigned char> signed_comment(signature_.begin(), signature_.end());
  signed_comment.insert(signed_comment.end(), trusted_comment_.begin(), trusted_comment_.end());
  if (crypto_sign_verify_detached(global_signature_.data(), signed_comment.data(),
                                  signed_comment.size(), public_key_.data()) != 0) {
    return fail("update signature's trusted comment is not signed by the key");
  }
  if (trusted_comment_ != expected_trusted_comment) {
    return fail("update signature names another release");
  }
  return ok_status();
}

}  // namespace kelvoran
