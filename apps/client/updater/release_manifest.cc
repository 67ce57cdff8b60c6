/*
 * Turns the update server's JSON manifest into a ReleaseManifest for one platform.
 * parse_release_manifest bounds the text and parses it without exceptions. It reads each member
 * through text_member, which checks type and length, and validates the version with
 * parse_semantic_version and the package URL with parse_http_url and is_plain_file_name. Only the
 * entry listed under the caller's platform key is kept. expected_trusted_comment rebuilds the
 * signature's comment from the parsed fields.
 */
#include "release_manifest.h"

namespace kelvoran::updater {
namespace {

constexpr size_t kMaxNotes = 16 * 1024;
constexpr size_t kMaxDate = 64;
constexpr size_t kMaxSignature = 4096;
constexpr size_t kMaxFileName = 128;

Error invalid(std::string_view field) {
  return fail("update manifest has no valid " + std::string(field));
}

// A text member: absent and null give nullopt when `optional`; anything else must be text
// of at most `max` bytes (the parser has already refused invalid UTF-8).
Result<std::optional<std::string>> text_member(const json& object, const char* key, size_t max,
                                               bool optional) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    // An optional member that is absent or null is a success holding nullopt, not an error.
    if (optional) return std::optional<std::string>();
    return invalid(key);
  }
  if (!found->is_string()) return invalid(key);
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() > max) return invalid(key);
  return std::optional<std::string>(text);
}

bool is_plain_file_name(std::string_view name) {
  // At least one character must precede ".tar.gz", so a bare ".tar.gz" (7 characters) is refused;
  // slashes, percent signs and spaces are outside the allowed set.
  if (name.size() <= 7 || name.size() > kMaxFileName || !name.ends_with(".tar.gz")) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '+';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string ReleaseManifest::expected_trusted_comment() const {
  // For version 1.2.0, platform linux-x86_64 and file pkg-1.2.0.tar.gz this gives "version:1.2.0
  // platform:linux-x86_64 file:pkg-1.2.0.tar.gz".
  return "version:" + version + " platform:" + platform + " file:" + package_url.file_name();
}

Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > kMaxManifestBytes) return fail("update manifest is larger than 64 KiB");
  // With exceptions off, a parse error yields a discarded value instead of throwing.
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    return fail("update manifest is not valid JSON");
  }
  ReleaseManifest manifest;
  // The platform comes from the caller, so the trusted comment names the key the entry was looked
  // up under.
  manifest.platform = std::string(platform);

  auto version = text_member(document, "version", 64, false);
  if (!version) return std::move(version).take_error();
  auto parsed = parse_semantic_version(**version);
  if (!parsed) return invalid("version");
  // Both the text and its parsed form are kept; the text is what the trusted comment uses.
  manifest.version = std::move(**version);
  manifest.parsed_version = std::move(*parsed);

  auto notes = text_member(document, "notes", kMaxNotes, true);
  if (!notes) return std::move(notes).take_error();
  manifest.notes = std::move(*notes);
  auto date = text_member(document, "pub_date", kMaxDate, true);
  if (!date) return std::move(date).take_error();
  manifest.pub_date = std::move(*date);

  auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) return invalid("platforms");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) {
    return fail("update manifest offers no package for " + std::string(platform));
  }
  if (!entry->is_object()) return invalid("platforms." + std::string(platform));

  auto url_text = text_member(*entry, "url", 2048, false);
  // Any failure reading the url, including a wrong type or length, is reported as no valid url.
  if (!url_text) return invalid("url");
  auto url = parse_http_url(**url_text);
  if (!url || !is_plain_file_name(url->file_name())) return invalid("url");
  manifest.package_url = std::move(*url);

  auto signature = text_member(*entry, "signature", kMaxSignature, false);
  if (!signature) return invalid("signature");
  manifest.signature = std::move(**signature);
  return manifest;
}

}  // namespace kelvoran::updater
