#include "update_source.h"

namespace kelvoran::updater {

UpdateSource build_update_source(std::string_view host, std::string_view public_key) {
  UpdateSource source;
  if (host.empty()) return source;
  source.endpoint = parse_http_url("https://" + std::string(host) + "/releases/latest.json");
  source.public_key = std::string(public_key);
  return source;
}

std::optional<HttpUrl> loopback_test_endpoint(std::string_view text) {
  auto url = parse_http_url(text);
  if (!url || url->tls || !url->is_loopback()) return std::nullopt;
  return url;
}

UpdateSource overridden_update_source(UpdateSource built,
                                      std::optional<std::string_view> endpoint_variable,
                                      std::optional<std::string_view> key_variable,
                                      std::vector<std::string>& warnings) {
  if (!endpoint_variable) {
    if (key_variable) {
      warnings.push_back(std::string(kPublicKeyVariable) + " ignored: it is honoured only with " +
                         kEndpointVariable);
    }
    return built;
  }
  auto endpoint = loopback_test_endpoint(*endpoint_variable);
  if (!endpoint) {
    warnings.push_back(std::string(kEndpointVariable) +
                       " ignored: only http://127.0.0.1 or http://localhost URLs are accepted");
    if (key_variable) {
      warnings.push_back(std::string(kPublicKeyVariable) + " ignored: it is honoured only with " +
                         kEndpointVariable);
    }
    return built;
  }
  warnings.push_back("update endpoint overridden for testing: " + endpoint->text());
  UpdateSource source;
  source.endpoint = std::move(endpoint);
  source.public_key = key_variable ? std::string(*key_variable) : built.public_key;
  return source;
}

}  // namespace kelvoran::updater
