// The frame scanner accepts exactly the JSON that a full parser accepts, and decodes strings
// and members the same way.
#include "json_scan.h"

#include <gtest/gtest.h>

#include "json.h"

namespace kelvoran::discovery {
namespace {

// Texts on each edge of the grammar; the verdict expected is the full parser's.
const std::vector<std::string> kTexts = {
    "{}",
    "[]",
    " {\"a\" : [1, 2.5, -0, 1e2, 1E+2, 1e-2, true, false, null]} ",
    "\"\"",
    "0",
    "-",
    "01",
    "1.",
    ".5",
    "1e",
    "1e+",
    "+1",
    "1e400",
    "-1e400",
    "1e308",
    "0x1",
    std::string(400, '9'),
    "tru",
    "nul",
    "falsey",
    "[1,]",
    "{\"a\":1,}",
    "{\"a\"}",
    "{\"a\":}",
    "{a:1}",
    "{'a':1}",
    "[1 2]",
    "",
    "  ",
    "{} {}",
    "{}]",
    "[",
    "{\"a\":[}",
    "\"abc",
    "\"a\\\"b\"",
    "\"\\/\\b\\f\\n\\r\\t\\\\\"",
    "\"\\x\"",
    "\"\\u00e9\"",
    "\"\\u00g9\"",
    "\"\\u12\"",
    "\"\\ud83d\\ude00\"",
    "\"\\ud83d\"",
    "\"\\ud83dx\"",
    "\"\\ude00\"",
    "\"\\ud83d\\u0041\"",
    std::string("\"a\0b\"", 5),
    "\"tab\there\"",
    "\"\xc3\xa9\"",
    "\"\xe2\x82\xac\"",
    "\"\xf0\x9f\x98\x80\"",
    "\"\xc0\x80\"",
    "\"\xc1\xbf\"",
    "\"\xe0\x80\x80\"",
    "\"\xed\xa0\x80\"",
    "\"\xf0\x80\x80\x80\"",
    "\"\xf4\x90\x80\x80\"",
    "\"\xf5\x80\x80\x80\"",
    "\"\x80\"",
    "\"\xc3\"",
    "\"\xe2\x82\"",
    "\xc3\xa9",
    "{\"\\u0074ype\":\"x\"}",
};

TEST(JsonScanTest, AcceptsWhatAFullParserAccepts) {
  for (const auto& text : kTexts) {
    EXPECT_EQ(scan_json(text).has_value(), json::accept(text)) << text;
  }
}

TEST(JsonScanTest, DecodesStringsAsAFullParserDoes) {
  for (const auto& text : kTexts) {
    auto token = scan_json(text);
    if (!token || !token->is_string()) continue;
    EXPECT_EQ(decode_string(*token), json::parse(text).get<std::string>()) << text;
  }
}

TEST(JsonScanTest, FindsTheLastOfEachKeyAndComparesKeysDecoded) {
  auto object = scan_json(
      R"({"type":"a", "n" : {"type":"inner"}, "s":"x]}\"", "\u0074ype":"b", "z":[{"n":1}]})");
  ASSERT_TRUE(object);
  auto [type, n, s, z, absent] = find_members<5>(*object, {"type", "n", "s", "z", "absent"});
  ASSERT_TRUE(type && n && s && z);
  EXPECT_EQ(type->text, R"("b")");
  EXPECT_EQ(n->text, R"({"type":"inner"})");
  EXPECT_TRUE(n->is_object());
  EXPECT_EQ(s->text, R"("x]}\"")");
  EXPECT_EQ(z->text, R"([{"n":1}])");
  EXPECT_FALSE(absent);
}

TEST(JsonScanTest, JudgesWholeNumbersAsJavaScriptDoes) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},
      {"-3", true},
      {"1.0", true},
      {"1e2", true},
      {"1.5", false},
      {"1e-1", false},
      {"12345678901234567890123", true},
  };
  for (const auto& [text, integral] : cases) {
    auto token = scan_json(text);
    ASSERT_TRUE(token) << text;
    EXPECT_EQ(is_integral(*token), integral) << text;
  }
}

}  // namespace
}  // namespace kelvoran::discovery
