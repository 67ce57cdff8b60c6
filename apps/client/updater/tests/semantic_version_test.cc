/*
 * Checks parse_semantic_version against semantic-versioning precedence. Numeric fields compare as
 * numbers (0.6.10 above 0.6.9, 10.0.0 above 2.0.0), and a pre-release ranks below its release.
 * Numeric identifiers compare as numbers and rank below alphanumeric ones (beta.11 above beta.2,
 * alpha.beta above alpha.1), and build metadata is ignored. Missing or extra fields, a v prefix,
 * leading zeros, empty identifiers, underscores, a space or an oversized field must yield nothing.
 */
#include "semantic_version.h"

#include <gtest/gtest.h>

namespace kelvoran::updater {
namespace {

TEST(SemanticVersionTest, OrdersByPrecedence) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {
      "0.6.9",      "0.6.10",       "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
      "2.0.0",      "10.0.0"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*higher, *lower);
  }
  EXPECT_EQ(*parse_semantic_version("1.2.3+build.5"), *parse_semantic_version("1.2.3"));
}

TEST(SemanticVersionTest, RefusesWhatIsNotASemanticVersion) {
  for (const char* text :
       {"", "1", "1.2", "v1.2.3", "1.2.3.4", "01.2.3", "1.2.03", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
        "1.2.3+", "1.2.3-a_b", " 1.2.3", "-1.2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

}  // namespace
}  // namespace kelvoran::updater
