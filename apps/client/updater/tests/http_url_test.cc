/*
 * Tests parse_http_url on accepted and refused URLs, and UrlPolicy on when plain http is allowed.
 */
#include "http_url.h"

#include <gtest/gtest.h>

namespace kelvoran::updater {
namespace {

TEST(HttpUrlTest, ReadsTheRequestParts) {
  // The host is lowercased, https defaults to port 443, the fragment is dropped while the query
  // stays in the target, and file_name is the last path segment without the query.
  auto url = parse_http_url("https://Updates.Example.org/releases/kelvoran-1.0.0.tar.gz?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->tls);
  EXPECT_EQ(url->host, "updates.example.org");
  EXPECT_EQ(url->port, 443);
  EXPECT_EQ(url->target, "/releases/kelvoran-1.0.0.tar.gz?x=1");
  EXPECT_EQ(url->file_name(), "kelvoran-1.0.0.tar.gz");

  // A URL without a path gets target "/", which text() includes.
  auto local = parse_http_url("http://127.0.0.1:8080");
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->tls);
  EXPECT_EQ(local->port, 8080);
  EXPECT_EQ(local->target, "/");
  EXPECT_TRUE(local->is_loopback());
  EXPECT_EQ(local->text(), "http://127.0.0.1:8080/");
}

TEST(HttpUrlTest, RefusesOtherSchemesAndTrickyAuthorities) {
  // Each of these must be refused: other schemes, an empty or user-bearing authority, ports 0 and
  // 70000, a bracketed IPv6 host, a space or newline, a scheme-relative URL and an empty port.
  for (const char* text :
       {"ftp://example.org/x", "file:///etc/passwd", "https://", "https://user@example.org/",
        "https://example.org:0/", "https://example.org:70000/", "https://[::1]/",
        "https://exa mple.org/", "https://example.org/a\nb", "//example.org/x",
        "https://example.org:/x"}) {
    EXPECT_FALSE(parse_http_url(text)) << text;
  }
}

TEST(UrlPolicyTest, AllowsPlainHttpOnlyOnTheTestEndpointsHost) {
  UrlPolicy production;
  // A policy made with a host allows plain http only to that exact host, so localhost is refused
  // though it is loopback; the default policy refuses plain http entirely.
  UrlPolicy testing{"127.0.0.1"};
  const HttpUrl https = *parse_http_url("https://cdn.example.org/k.tar.gz");
  const HttpUrl loopback = *parse_http_url("http://127.0.0.1:9/k.tar.gz");
  const HttpUrl other_loopback = *parse_http_url("http://localhost:9/k.tar.gz");
  EXPECT_TRUE(production.allows(https));
  EXPECT_FALSE(production.allows(loopback));
  EXPECT_TRUE(testing.allows(https));
  EXPECT_TRUE(testing.allows(loopback));
  EXPECT_FALSE(testing.allows(other_loopback));
}

}  // namespace
}  // namespace kelvoran::updater
