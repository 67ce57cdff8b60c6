#include "http_url.h"

#include <algorithm>
#include <charconv>

namespace kelvoran::updater {
namespace {

constexpr size_t kMaxUrlText = 2048;

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string HttpUrl::text() const {
  const bool default_port = port == (tls ? 443 : 80);
  return std::string(tls ? "https://" : "http://") + host +
         (default_port ? "" : ":" + std::to_string(port)) + target;
}

std::string HttpUrl::file_name() const {
  std::string_view path = target;
  path = path.substr(0, path.find('?'));
  return std::string(path.substr(path.rfind('/') + 1));
}

std::optional<HttpUrl> parse_http_url(std::string_view text) {
  if (text.size() > kMaxUrlText) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f;
      })) {
    return std::nullopt;
  }
  HttpUrl url;
  if (text.starts_with("https://")) {
    text.remove_prefix(8);
    url.port = 443;
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
    url.tls = false;
    url.port = 80;
  } else {
    return std::nullopt;
  }
  text = text.substr(0, text.find('#'));
  const size_t authority_end = text.find_first_of("/?");
  std::string_view authority = text.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? "" : text.substr(authority_end);

  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    uint32_t port = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        port == 0 || port > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || authority.size() > 253) return std::nullopt;
  for (char c : authority) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!is_host_char(lower)) return std::nullopt;
    url.host.push_back(lower);
  }
  if (url.host.front() == '.' || url.host.front() == '-') return std::nullopt;
  url.target =
      rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  return url;
}

}  // namespace kelvoran::updater
