// Hex and UTF-8, the two text checks every crypto command applies to its input or output.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/hex.h"
#include "base/utf8.h"

namespace kelvoran {
namespace {

// Checks the two text checks the crypto commands rely on. Both from_hex and secret_from_hex must
// accept the same inputs and give the same error text, and on success to_hex must write back the
// lower-case form of the input. utf8_error returns nothing for well-formed UTF-8 and a message
// otherwise, including for overlong forms, surrogates, values above the top code point and
// truncated sequences.
TEST(HexTest, DecodesEitherCaseAndWritesLowerCase) {
  struct Case {
    std::string text;
    std::optional<std::string> error;  // nullopt: decodes
  };
  // Error positions count bytes from 0 and name the first bad character: "0x00" fails at 1 on the
  // 'x', and a two-byte non-ASCII input fails at 0.
  const Case cases[] = {
      {"", std::nullopt},
      {"00ff7a", std::nullopt},
      {"00FF7A", std::nullopt},
      {"00fF7a", std::nullopt},
      {"0", "odd number of digits"},
      {"abc", "odd number of digits"},
      {"0g", "invalid hex character at position 1"},
      {"zz00", "invalid hex character at position 0"},
      {"00 1", "invalid hex character at position 2"},
      {"0x00", "invalid hex character at position 1"},
      {"\xc3\xa9", "invalid hex character at position 0"},
  };
  for (const Case& c : cases) {
    auto bytes = from_hex(c.text);
    auto secret = secret_from_hex(c.text);
    if (c.error) {
      ASSERT_FALSE(bytes.ok()) << c.text;
      EXPECT_EQ(bytes.error(), *c.error) << c.text;
      ASSERT_FALSE(secret.ok()) << c.text;
      EXPECT_EQ(secret.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(bytes.ok()) << c.text;
      ASSERT_TRUE(secret.ok()) << c.text;
      std::string lower = c.text;
      // The expected output is the input folded to lower case, so mixed-case inputs round-trip to
      // one form.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(to_hex(*bytes), lower);
      EXPECT_EQ(to_hex(secret->view()), lower);
    }
  }
  EXPECT_EQ(to_hex(from_hex("DEADbeef").value()), "deadbeef");
  EXPECT_EQ(from_hex("0aF0").value(), (Bytes{0x0a, 0xf0}));
}

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"gr\xc3\xbc\xc3\x9f", true},    // two-byte forms
      {"\xe2\x82\xac", true},          // U+20AC
      {"\xf0\x9f\x94\x92", true},      // U+1F512
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a character
      {"\x80", false},                 // lone continuation
      {"\xc0\xaf", false},             // overlong '/'
      {"\xe0\x80\xaf", false},         // overlong
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},     // invalid lead byte
      {"\xe2\x82", false},             // truncated
      {"ok\xff", false},
  };
  for (const Case& c : cases) {
    ByteView view(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    // A case is valid exactly when utf8_error gives no message. The hex dump in the failure
    // message shows bytes that would not print.
    EXPECT_EQ(!utf8_error(view).has_value(), c.valid) << to_hex(view);
  }
  ByteView truncated(reinterpret_cast<const unsigned char*>("ab\xe2\x82"), 4);
  // The index is where the incomplete sequence starts (2), not where the input ends.
  EXPECT_EQ(utf8_error(truncated), "incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace kelvoran
