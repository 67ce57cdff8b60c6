#pragma once

#include <sodium.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "crypto/minisign_key.h"

namespace kelvoran {

// Verifies a file against a minisign signature while the file streams past, so that a
// package of hundreds of megabytes never sits in memory.
//
// Only the prehashed form is accepted: Ed25519 over the BLAKE2b-512 hash of the file
// ("ED"). The legacy form ("Ed") signs the whole file as one message and cannot be
// checked without holding it. After the file signature, the global signature over the
// file signature and the trusted comment must verify too, and the trusted comment must be
// exactly the one the caller expects: it names the release the signer meant.
//
// Refusals, one text each:
//   "update signature does not parse"
//   "update signature uses the legacy Ed form"
//   "update signature was made by another key"
//   "update signature does not match the package"
//   "update signature's trusted comment is not signed by the key"
//   "update signature names another release"
class MinisignVerifier {
 public:
  // Reads the signature text (the content of a .minisig file) and checks its form,
  // algorithm and key ID, before any byte of the file is read.
  static Result<MinisignVerifier> begin(const MinisignPublicKey& key,
                                        std::string_view signature_text);

  MinisignVerifier(MinisignVerifier&&) noexcept = default;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept = default;
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  // Feeds the next bytes of the file.
  void update(ByteView bytes);

  // Ends the file and checks both signatures, then the trusted comment. The verifier is
  // spent afterwards.
  Status finish(std::string_view expected_trusted_comment);

 private:
  MinisignVerifier() = default;

  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> signature_{};
  std::string trusted_comment_;
  std::array<unsigned char, 64> global_signature_{};
  // Heap-held: the hash state is over-aligned and large, and this keeps moves cheap.
  std::unique_ptr<crypto_generichash_state> hash_;
};

}  // namespace kelvoran
