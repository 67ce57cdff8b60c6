/*
 * Tests how the update source is built from build settings and how test overrides may change it.
 * build_update_source turns a host into the HTTPS releases endpoint and keeps the public key.
 * overridden_update_source takes optional endpoint and key overrides and appends warnings to the
 * caller's vector. When an override is refused, it keeps the built value.
 */
#include "update_source.h"

#include <gtest/gtest.h>

namespace kelvoran::updater {
namespace {

TEST(UpdateSourceTest, BuildSettingsNameTheReleasesEndpoint) {
  // An empty host yields no endpoint at all.
  EXPECT_FALSE(build_update_source("", "").endpoint);
  auto source = build_update_source("updates.example.org", "KEY");
  ASSERT_TRUE(source.endpoint);
  EXPECT_EQ(source.endpoint->text(), "https://updates.example.org/releases/latest.json");
  EXPECT_EQ(source.public_key, "KEY");
}

TEST(UpdateSourceTest, TestOverridesApplyOnlyToLoopbackHttp) {
  const UpdateSource built = build_update_source("updates.example.org", "BUILT");
  struct Case {
    std::optional<std::string_view> endpoint;
    std::optional<std::string_view> key;
    const char* expected_endpoint;
    const char* expected_key;
    std::vector<std::string> warnings;
  };
  const std::string ignored_endpoint =
      "KELVORAN_UPDATE_ENDPOINT ignored: only http://127.0.0.1 or http://localhost URLs are "
      "accepted";
  const std::string ignored_key =
      "KELVORAN_UPDATE_PUBKEY ignored: it is honoured only with KELVORAN_UPDATE_ENDPOINT";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "https://updates.example.org/releases/latest.json", "BUILT", {}},
      {"http://127.0.0.1:8123/latest.json",
       "TEST",
       "http://127.0.0.1:8123/latest.json",
       "TEST",
       {"update endpoint overridden for testing: http://127.0.0.1:8123/latest.json"}},
      {"http://localhost/r.json",
       std::nullopt,
       "http://localhost/r.json",
       "BUILT",
       {"update endpoint overridden for testing: http://localhost/r.json"}},
      {"https://127.0.0.1/latest.json",
       "TEST",
       "https://updates.example.org/releases/latest.json",
       "BUILT",
       {ignored_endpoint, ignored_key}},
      {"http://127.0.0.2/latest.json",
       std::nullopt,
       "https://updates.example.org/releases/latest.json",
       "BUILT",
       {ignored_endpoint}},
      {"http://evil.example/latest.json",
       std::nullopt,
       "https://updates.example.org/releases/latest.json",
       "BUILT",
       {ignored_endpoint}},
      {std::nullopt,
       "TEST",
       "https://updates.example.org/releases/latest.json",
       "BUILT",
       {ignored_key}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    // Each case starts from an empty warnings vector, so the expected list is the whole output of
    // one call.
    UpdateSource source = overridden_update_source(built, c.endpoint, c.key, warnings);
    ASSERT_TRUE(source.endpoint);
    EXPECT_EQ(source.endpoint->text(), c.expected_endpoint) << c.endpoint.value_or("(unset)");
    EXPECT_EQ(source.public_key, c.expected_key) << c.endpoint.value_or("(unset)");
    EXPECT_EQ(warnings, c.warnings) << c.endpoint.value_or("(unset)");
  }
}

}  // namespace
}  // namespace kelvoran::updater
