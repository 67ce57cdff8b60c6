// HMAC-SHA1 and the TURN REST credentials built on it.
#include "ice_servers.h"

#include <gtest/gtest.h>

#include "hmac_sha1.h"

namespace kelvoran::discovery {
namespace {

std::string hex(const Sha1Digest& digest) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (auto byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The seven HMAC-SHA1 test cases of RFC 2202, including keys and data longer than a block.
TEST(HmacSha1Test, MatchesRfc2202) {
  std::string counting_key;
  for (char byte = 1; byte <= 25; ++byte) counting_key += byte;
  struct Case {
    std::string key;
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {counting_key, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha1(c.key, c.data)), c.digest) << c.data;
}

// Expected passwords computed outside this code, by
//   printf '%s' "$username" | openssl dgst -sha1 -hmac "$secret" -binary | base64
TEST(TurnCredentialsTest, FollowTheTurnRestConvention) {
  struct Case {
    const char* secret;
    std::string peer_id;
    std::int64_t expiry;
    const char* credential;
  };
  std::string peer;
  for (int i = 0; i < 32; ++i) peer += "ab";
  const Case cases[] = {
      {"shared with coturn", peer, 1700000000, "wN2KZ27+/TMa6W1CncUZqjfd+rw="},
      {"coturn-static-auth-secret", "3f9c2a", 1767225600, "hDQ44WWP/ym13DlXF0iO+WMoXC0="},
  };
  for (const auto& c : cases) {
    auto credentials = turn_rest_credentials(c.secret, c.peer_id, c.expiry);
    EXPECT_EQ(credentials.username, std::to_string(c.expiry) + ":" + c.peer_id);
    EXPECT_EQ(credentials.credential, c.credential);
  }
}

TEST(IceServerListTest, LeavesOutWhatIsNotConfigured) {
  ServerOptions options;
  EXPECT_EQ(ice_server_list(options, "p", 0), json::array());
  options.stun_urls = {"stun:a:3478", "stun:b:3478"};
  EXPECT_EQ(ice_server_list(options, "p", 0),
            json::parse(R"([{"urls":["stun:a:3478","stun:b:3478"]}])"));
  options.stun_urls.clear();
  options.turn_urls = {"turn:t:3478"};
  options.turn_secret = Secret("s");
  options.turn_credential_ttl = std::chrono::seconds(600);
  auto list = ice_server_list(options, "p", 1000);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["username"], "1600:p");
}

}  // namespace
}  // namespace kelvoran::discovery
