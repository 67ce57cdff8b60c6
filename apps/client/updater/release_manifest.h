#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http_url.h"
#include "semantic_version.h"

namespace kelvoran::updater {

// The manifest's largest accepted size; reading stops beyond it.
inline constexpr uint64_t kMaxManifestBytes = 64 * 1024;

// What an update server announces for this platform.
struct ReleaseManifest {
  std::string version;  // a semantic version
  SemanticVersion parsed_version;
  std::optional<std::string> notes;     // plain text
  std::optional<std::string> pub_date;  // plain text
  HttpUrl package_url;
  std::string signature;  // the .minisig text
  std::string platform;   // the key the package was listed under

  // The trusted comment a signature of this release must carry:
  // "version:{v} platform:{p} file:{name}".
  std::string expected_trusted_comment() const;
};

// Reads `{version, notes, pub_date, platforms: {"{platform}": {url, signature}}}`, checking
// every field's type and length: version a semantic version, notes and pub_date text or
// null, url an http(s) URL whose file name ends in ".tar.gz", signature text. Fails with
// "update manifest is not valid JSON", "update manifest has no valid {field}" or
// "update manifest offers no package for {platform}". Whether the URL's scheme may be used
// is the caller's to decide.
Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform);

}  // namespace kelvoran::updater
