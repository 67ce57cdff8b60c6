#include "hmac_sha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace kelvoran::discovery {

Sha1Digest hmac_sha1(std::string_view key, std::string_view message) {
  Sha1Digest digest{};
  unsigned int length = 0;
  // One-shot HMAC: OpenSSL wipes its key schedule before returning. A null result means
  // OpenSSL could not allocate, which this server treats as fatal like any other allocation.
  const unsigned char* result = HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), digest.data(), &length);
  if (result == nullptr || length != digest.size()) std::abort();
  return digest;
}

}  // namespace kelvoran::discovery
