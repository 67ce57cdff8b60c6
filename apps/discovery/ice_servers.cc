#include "ice_servers.h"

#include <sodium.h>

#include "hmac_sha1.h"

namespace kelvoran::discovery {

TurnCredentials turn_rest_credentials(std::string_view secret, std::string_view peer_id,
                                      std::int64_t expiry_unix) {
  TurnCredentials result;
  result.username = std::to_string(expiry_unix) + ":" + std::string(peer_id);
  Sha1Digest mac = hmac_sha1(secret, result.username);
  std::string encoded(sodium_base64_ENCODED_LEN(mac.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), mac.data(), mac.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  result.credential = std::move(encoded);
  return result;
}

json ice_server_list(const ServerOptions& options, std::string_view peer_id,
                     std::int64_t now_unix) {
  json servers = json::array();
  if (!options.stun_urls.empty()) {
    servers.push_back(json{{"urls", options.stun_urls}});
  }
  if (!options.turn_urls.empty() && !options.turn_secret.empty()) {
    auto expiry = now_unix + static_cast<std::int64_t>(options.turn_credential_ttl.count());
    TurnCredentials credentials =
        turn_rest_credentials(options.turn_secret.view(), peer_id, expiry);
    servers.push_back(json{{"urls", options.turn_urls},
                           {"username", credentials.username},
                           {"credential", credentials.credential}});
  }
  return servers;
}

}  // namespace kelvoran::discovery
