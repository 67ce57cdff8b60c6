/*
 * Checks safe_file_name, which replaces characters that could hide, mislead or leave a folder and
 * cuts long names within kMaxFileNameBytes. Also checks numbered_file_name, which puts " (n)"
 * before the last extension. Each expectation can be traced byte by byte from its input.
 */
#include "files/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoran {
namespace {

// Builds names of known byte length by concatenating piece the given number of times.
std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeFileName, ReplacesWhatCouldHideMisleadOrEscape) {
  struct Case {
    std::string name, expected;
  };
  // Only a leading dot is replaced, so ".." becomes "_." and "../../x" becomes "_._.._x" once both
  // slashes go; a colon stays but a backslash does not; each control or format character becomes
  // one underscore however many bytes it takes; and an empty name becomes "_".
  for (const Case& c : {
           Case{"report.pdf", "report.pdf"},
           Case{"caf\xC3\xA9 \xE2\x9C\x93.txt", "caf\xC3\xA9 \xE2\x9C\x93.txt"},  // kept as is
           Case{".bashrc", "_bashrc"},
           Case{"..", "_."},
           Case{"../../x", "_._.._x"},
           Case{"C:\\Windows\\x.dll", "C:_Windows_x.dll"},
           Case{std::string("a\0b.txt", 7), "a_b.txt"},
           Case{"a\x1B[31m\x7F.txt", "a_[31m_.txt"},
           Case{"x\xC2\x85y", "x_y"},                        // C1: NEL
           Case{"evil\xE2\x80\xAEgpj.exe", "evil_gpj.exe"},  // right-to-left override
           Case{"\xE2\x81\xA6i\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F", "_i___"},
           Case{"\xFF.txt", "\xEF\xBF\xBD.txt"},  // invalid UTF-8 becomes U+FFFD
           Case{"", "_"},
       }) {
    EXPECT_EQ(safe_file_name(c.name), c.expected) << c.name;
  }
}

TEST(SafeFileName, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
  struct Case {
    std::string name, expected;
  };
  std::string e_acute = "\xC3\xA9";
  for (const Case& c : {
           // A 10000-byte stem is cut to 196 bytes and keeps ".txt", giving 200 bytes; a 200-byte
           // name passes unchanged; and in the "x.jpg" case the 301-byte stem is cut at 196, which
           // drops the x.
           Case{repeat("a", 10000) + ".txt", repeat("a", 196) + ".txt"},
           Case{repeat("a", 200), repeat("a", 200)},
           // 2-byte characters: 196 bytes of stem is 98 whole ones.
           Case{repeat(e_acute, 150) + ".jpg", repeat(e_acute, 98) + ".jpg"},
           Case{repeat(e_acute, 150) + "x.jpg", repeat(e_acute, 98) + ".jpg"},
           // A tail too long to be an extension is cut with the rest.
           Case{"a." + repeat("b", 300), "a." + repeat("b", 198)},
       }) {
    std::string safe = safe_file_name(c.name);
    EXPECT_EQ(safe, c.expected) << c.name.size();
    EXPECT_LE(safe.size(), kMaxFileNameBytes);
  }
}

TEST(NumberedFileName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_file_name("photo.jpg", 1), "photo (1).jpg");
  EXPECT_EQ(numbered_file_name("notes", 12), "notes (12)");
  // Only the last extension counts, so the number lands before ".gz".
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("_bashrc", 3), "_bashrc (3)");
  std::string longest = repeat("a", 196) + ".txt";
  // The number counts against the same limit: " (7)" adds four bytes, so the stem shrinks from 196
  // to 192 and the name stays 200 bytes.
  EXPECT_EQ(numbered_file_name(longest, 7), repeat("a", 192) + " (7).txt");
}

}  // namespace
}  // namespace kelvoran
