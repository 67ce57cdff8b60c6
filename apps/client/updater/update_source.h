#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_url.h"

namespace kelvoran::updater {

// Where releases come from and the key that signs them.
struct UpdateSource {
  std::optional<HttpUrl> endpoint;  // absent: this build or run has updates off
  std::string public_key;           // base64 text of a minisign public-key file
};

// The build's source: https://{host}/releases/latest.json, or none for an empty host.
UpdateSource build_update_source(std::string_view host, std::string_view public_key);

// An endpoint a test may put in place of the build's: an http URL on 127.0.0.1 or
// localhost (any port and path). Anything else is nullopt.
std::optional<HttpUrl> loopback_test_endpoint(std::string_view text);

// The source after the testing overrides from the environment (KELVORAN_UPDATE_ENDPOINT,
// KELVORAN_UPDATE_PUBKEY; each nullopt when unset). The endpoint replaces the build's only
// when it is a loopback test endpoint; the key is honoured only together with such an
// endpoint. `warnings` receives one line per override taken or ignored.
UpdateSource overridden_update_source(UpdateSource built,
                                      std::optional<std::string_view> endpoint_variable,
                                      std::optional<std::string_view> key_variable,
                                      std::vector<std::string>& warnings);

inline constexpr char kEndpointVariable[] = "KELVORAN_UPDATE_ENDPOINT";
inline constexpr char kPublicKeyVariable[] = "KELVORAN_UPDATE_PUBKEY";

}  // namespace kelvoran::updater
