/*
 * Exercises list_directory, read_file_chunk, get_downloads_dir and save_file by passing JSON
 * arguments through dispatch on one CoreState per test, then comparing answers and error text
 * exactly. Each test gets a fresh temporary root holding a home directory with a Desktop and a
 * sibling "outside" folder. HOME points at that home and XDG_CONFIG_HOME is unset, so the desktop
 * default depends on no real user setting. Listing and chunk reads work anywhere under the granted
 * root. Every save is checked against the resolved desktop, so the save tests use outside, ".."
 * and linked paths and then inspect what was left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "core_fixture.h"
#include "downloads_fixture.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A home directory of its own (with a desktop unless a test removes it) and no database:
// the file commands use no managed state.
class FileCommands : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so root_ exists before home_ is built from it, and
  // HOME is set before state_ is constructed. On destruction state_ goes first, and then the
  // ScopedEnv members restore both variables.
  FileCommands()
      : home_(root_.path() / "home"),
        home_env_("HOME", home_.string()),
        config_env_("XDG_CONFIG_HOME", std::nullopt) {
    // The desktop must exist on disk because save_file canonicalizes it as its base; SaveFailures
    // removes it to show the error when it is missing.
    fs::create_directories(desktop());
    fs::create_directories(outside());
    // As `kelvoran-cli --allow-path` would: these tests are about what the commands do
    // with a path they may use (the grant tests below are about which paths those are).
    state_.allowed_folders = {root_.path()};
  }

  // These are unresolved paths, so expectations about error text apply fs::canonical to them
  // wherever the command answers a resolved path.
  fs::path desktop() const { return home_ / "Desktop"; }
  fs::path outside() const { return root_.path() / "outside"; }

  // A failing command records a test failure but still yields null JSON, so the test carries on
  // and reports any later mismatches too.
  json call(std::string_view command, const json& args = json::object()) {
    auto result = dispatch(state_, command, args);
    EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : json();
  }
  // The mirror of call: a command that unexpectedly succeeds fails the test and yields an empty
  // string instead of an error.
  std::string call_error(std::string_view command, const json& args) {
    auto result = dispatch(state_, command, args);
    EXPECT_FALSE(result.ok()) << command << " unexpectedly answered " << result.value().dump();
    return result.ok() ? "" : result.error();
  }

  // read_file_chunk answers base64 text, which is decoded back to raw bytes here; undecodable text
  // is reported and gives an empty string.
  std::string chunk(const fs::path& path, uint64_t offset, uint64_t length) {
    json value = call("read_file_chunk", {{"path", path}, {"offset", offset}, {"length", length}});
    auto bytes = decode_base64(value.get<std::string>());
    EXPECT_TRUE(bytes.has_value()) << value;
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }

  TempDir root_;
  fs::path home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  CoreState state_;
};

TEST_F(FileCommands, ListsDirectoriesFirstThenNamesCaseBlindAndHidesDotEntries) {
  fs::path dir = root_.path() / "listing";
  fs::create_directories(dir / "docs");
  fs::create_directories(dir / "Zoo");
  write_file(dir / "b.txt", "bb");
  write_file(dir / "A.txt", "a");
  write_file(dir / "a.txt.bak", "");
  write_file(dir / ".secret", "hidden");
  fs::create_directories(dir / ".cache");
  fs::create_directory_symlink(dir / "docs", dir / "link");
  // \xFF is not valid UTF-8, so the listed name carries U+FFFD in its place while the file on disk
  // keeps the raw byte.
  write_file(dir / "caf\xC3\xA9-\xFF.txt", "xyz");

  json expected = json::array();
  auto entry = [&](const std::string& name, uint64_t size, bool is_dir) {
    json e;
    e["name"] = name;
    e["size"] = size;
    e["is_dir"] = is_dir;
    // dir / "" ends in one separator, so each expected path has exactly one between the folder and
    // the name, whichever form of the folder the command was given.
    e["path"] = (dir / "").string() + name;
    expected.push_back(e);
  };
  // Directory and link sizes depend on the filesystem, so they are read with lstat; for the link
  // that is the link's own size, not the size of docs.
  struct stat docs {
  }, zoo{}, link{};
  ASSERT_EQ(lstat((dir / "docs").c_str(), &docs), 0);
  ASSERT_EQ(lstat((dir / "Zoo").c_str(), &zoo), 0);
  ASSERT_EQ(lstat((dir / "link").c_str(), &link), 0);
  // Directories come first and names compare without case, so docs precedes Zoo although byte
  // order would put 'Z' (90) before 'd' (100); .secret and .cache are absent because dot entries
  // are hidden.
  entry("docs", docs.st_size, true);
  entry("Zoo", zoo.st_size, true);
  entry("A.txt", 1, false);
  entry("a.txt.bak", 0, false);  // a name that extends another sorts after it
  entry("b.txt", 2, false);
  entry("caf\xC3\xA9-\xEF\xBF\xBD.txt", 3, false);  // invalid bytes become U+FFFD
  entry("link", link.st_size, false);               // a link to a directory is not one

  EXPECT_EQ(call("list_directory", {{"path", dir.string()}}), expected);
  // With a trailing separator the entry paths do not double it.
  EXPECT_EQ(call("list_directory", {{"path", dir.string() + "/"}}), expected);
}

TEST_F(FileCommands, ListingAnEmptyOrMissingDirectory) {
  fs::path empty = root_.path() / "empty";
  fs::create_directories(empty);
  // An empty directory answers an empty array, not an error; a missing path and a plain file each
  // fail with the system's message after a fixed prefix.
  EXPECT_EQ(call("list_directory", {{"path", empty}}), json::array());
  EXPECT_EQ(call_error("list_directory", {{"path", root_.path() / "missing"}}),
            "failed to read directory: No such file or directory");
  write_file(root_.path() / "plain", "x");
  EXPECT_EQ(call_error("list_directory", {{"path", root_.path() / "plain"}}),
            "failed to read directory: Not a directory");
}

TEST_F(FileCommands, ReadsOneChunkAndNothingAtOrPastTheEnd) {
  fs::path file = root_.path() / "ten.bin";
  write_file(file, "0123456789");
  struct Case {
    uint64_t offset, length;
    std::string bytes;
  };
  // Cases: a read inside the file; a length reaching past the end (8 + 65536 > 10) returns only
  // the two bytes left; a zero length; and an offset at or beyond the size, which gives empty data
  // rather than an error.
  for (const Case& c : {Case{0, 4, "0123"}, Case{8, 65536, "89"}, Case{3, 0, ""}, Case{10, 5, ""},
                        Case{20, 5, ""}}) {
    EXPECT_EQ(chunk(file, c.offset, c.length), c.bytes) << c.offset << "+" << c.length;
  }
  // The raw answer is base64 text; "ODk=" is the encoding of the "89" that the second case above
  // decodes to.
  EXPECT_EQ(call("read_file_chunk", {{"path", file}, {"offset", 8}, {"length", 2}}), "ODk=");
}

TEST_F(FileCommands, OneChunkIsCappedAt256KiB) {
  fs::path file = root_.path() / "large.bin";
  std::string content(300000, '\0');
  // 251 is prime and 262144 mod 251 is 100, so the bytes after the 256 KiB mark differ from those
  // at the start, and a chunk read from a wrong offset would not compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write_file(file, content);

  json value = call("read_file_chunk", {{"path", file}, {"offset", 0}, {"length", 300000}});
  // A 300000-byte request yields at most 262144 bytes, whose base64 needs ceil(262144 / 3) = 87382
  // groups of 4 characters, 349528 in all.
  EXPECT_EQ(value.get<std::string>().size(), 349528u);
  EXPECT_EQ(chunk(file, 0, 300000), content.substr(0, 262144));
  // The second read starts at the cap and gets the remaining 300000 − 262144 = 37856 bytes, which
  // fits in one chunk.
  EXPECT_EQ(chunk(file, 262144, 300000), content.substr(262144));
}

TEST_F(FileCommands, ChunkReadFailures) {
  fs::path file = root_.path() / "ten.bin";
  write_file(file, "0123456789");
  EXPECT_EQ(call_error("read_file_chunk",
                       {{"path", root_.path() / "missing"}, {"offset", 0}, {"length", 1}}),
            "failed to open file: No such file or directory");
  // UINT64_MAX passes argument parsing as a u64 and fails only when the command seeks, with
  // EINVAL.
  EXPECT_EQ(call_error("read_file_chunk", {{"path", file}, {"offset", UINT64_MAX}, {"length", 1}}),
            "failed to seek: Invalid argument");
  // Opening a directory succeeds; the failure surfaces only at the read.
  EXPECT_EQ(call_error("read_file_chunk", {{"path", root_.path()}, {"offset", 0}, {"length", 1}}),
            "failed to read: Is a directory");
  // -1 fails argument parsing before any file is touched, and the message names both the argument
  // and the command.
  EXPECT_EQ(call_error("read_file_chunk", {{"path", file}, {"offset", -1}, {"length", 1}}),
            "invalid args `offset` for command `read_file_chunk`: invalid value: integer `-1`, "
            "expected u64");
}

TEST_F(FileCommands, DesktopDirectoryFollowsTheUserDirsFile) {
  fs::path config = root_.path() / "config";
  fs::create_directories(config);
  // This override replaces the fixture's unset XDG_CONFIG_HOME for this test only, and it is
  // restored before the fixture's own ScopedEnv runs.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
  struct Case {
    const char* file;  // null: no user-dirs.dirs at all
    fs::path expected;
  };
  // $HOME expands to the fixture's home; other keys such as XDG_DOWNLOAD_DIR are ignored; an
  // absolute value is answered even though no such directory exists; and "$HOME/" must yield home_
  // with no trailing separator, because the comparison is on strings.
  for (const Case& c : {
           Case{nullptr, home_ / "Desktop"},
           Case{"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
                home_ / "Schreibtisch"},
           Case{"XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"/srv/desk top\"\n",
                "/srv/desk top"},
           Case{"XDG_DESKTOP_DIR=\"$HOME/\"\n", home_},
           // Relative values are not directories xdg-user-dirs would write: ignored.
           Case{"XDG_DESKTOP_DIR=\"desk\"\n", home_ / "Desktop"},
       }) {
    // Removing a missing file is not an error, so each case starts with no file and then writes
    // its own.
    fs::remove(config / "user-dirs.dirs");
    if (c.file != nullptr) write_file(config / "user-dirs.dirs", c.file);
    EXPECT_EQ(call("get_downloads_dir"), c.expected.string()) << (c.file ? c.file : "(none)");
  }
}

TEST_F(FileCommands, SavesInsideTheDesktopByteListOrBase64) {
  // 104 and 105 are the bytes of "hi", while 0 and 255 show that NUL and high bytes survive; each
  // item must fit a u8, and SaveFailures shows 256 refused.
  json bytes = json::array({104, 105, 0, 255});
  EXPECT_EQ(call("save_file", {{"path", desktop() / "a.bin"}, {"data", bytes}}), nullptr);
  EXPECT_EQ(read_text(desktop() / "a.bin"), std::string("hi\0\xFF", 4));

  // A missing subfolder is created; base64 carries the same bytes.
  EXPECT_EQ(call("save_file", {{"path", desktop() / "in" / "box" / "b.bin"}, {"data", "aGkA/w=="}}),
            nullptr);
  // The base64 "aGkA/w==" wrote the same four bytes as the list above, and the missing in/box
  // folders were created.
  EXPECT_EQ(read_text(desktop() / "in" / "box" / "b.bin"), std::string("hi\0\xFF", 4));

  // An empty file in either form.
  EXPECT_EQ(call("save_file", {{"path", desktop() / "empty"}, {"data", ""}}), nullptr);
  // An empty string is empty base64 and gives a zero-byte file.
  EXPECT_EQ(fs::file_size(desktop() / "empty"), 0u);
}

TEST_F(FileCommands, SavingReplacesTheTargetAndNeverTouchesANeighbour) {
  write_file(desktop() / "report.pdf", "old contents");
  write_file(desktop() / "report.tmp", "the user's own");
  // The existing report.pdf is replaced, while report.tmp next to it, a name a save could use for
  // itself, keeps the user's content.
  EXPECT_EQ(call("save_file", {{"path", desktop() / "report.pdf"}, {"data", "bmV3"}}), nullptr);
  EXPECT_EQ(read_text(desktop() / "report.pdf"), "new");
  EXPECT_EQ(read_text(desktop() / "report.tmp"), "the user's own");

  // Saves of names that differ only in their extension leave nothing behind either.
  EXPECT_EQ(call("save_file", {{"path", desktop() / "report.txt"}, {"data", "eA=="}}), nullptr);
  EXPECT_EQ(call("save_file", {{"path", desktop() / "archive.tar.gz"}, {"data", "eA=="}}), nullptr);
  EXPECT_EQ(read_text(desktop() / "archive.tar.gz"), "x");
  std::vector<std::string> names;
  // Listing the whole desktop shows that the saves left no temporary or stray file, only the four
  // names written by this test.
  for (const auto& e : fs::directory_iterator(desktop())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"archive.tar.gz", "report.pdf", "report.tmp", "report.txt"}));
}

TEST_F(FileCommands, SavingOutsideTheDesktopFailsWithoutCreatingTheParents) {
  // Error text names the resolved path, so the outside folder is canonicalized once here, and the
  // parts below it that do not exist are appended as given.
  fs::path real_outside = fs::canonical(outside());
  fs::path target = outside() / "new" / "deeper" / "x.bin";
  EXPECT_EQ(
      call_error("save_file", {{"path", target}, {"data", "eA=="}}),
      "path escapes allowed directory: " + (real_outside / "new" / "deeper" / "x.bin").string());
  // The containment check comes before any parent is created, so the refused save leaves no "new"
  // folder.
  EXPECT_FALSE(fs::exists(outside() / "new"));
  // Nor through ".." out of a missing folder on the desktop.
  EXPECT_EQ(call_error("save_file", {{"path", desktop() / "sub" / ".." / ".." / "up" / "x.bin"},
                                     {"data", "eA=="}}),
            "path escapes allowed directory: " + (fs::canonical(home_) / "up" / "x.bin").string());
  // sub does not exist, yet the ".." after it is still applied, leading to home/up; neither folder
  // is created.
  EXPECT_FALSE(fs::exists(desktop() / "sub"));
  EXPECT_FALSE(fs::exists(home_ / "up"));

  // ".." is resolved before the check, and the desktop itself is no place for a file.
  fs::path real_home = fs::canonical(home_);
  EXPECT_EQ(call_error("save_file", {{"path", desktop() / ".." / "x.bin"}, {"data", "eA=="}}),
            "path escapes allowed directory: " + (real_home / "x.bin").string());
  // The desktop path resolves to the base itself, not to something inside it, so it is refused
  // like any outside path.
  EXPECT_EQ(call_error("save_file", {{"path", desktop()}, {"data", "eA=="}}),
            "path escapes allowed directory: " + (real_home / "Desktop").string());
  EXPECT_FALSE(fs::exists(home_ / "x.bin"));
  // The refused save of the desktop path did not leave a temporary file beside it either.
  EXPECT_FALSE(fs::exists(home_ / "Desktop.tmp"));
}

TEST_F(FileCommands, SymbolicLinksAreFollowedBeforeTheContainmentCheck) {
  fs::path real_outside = fs::canonical(outside());
  write_file(outside() / "victim.txt", "keep");
  write_file(desktop() / "inner.txt", "old");

  // A link on the desktop to a file outside.
  fs::create_symlink(outside() / "victim.txt", desktop() / "escape.txt");
  // The link is resolved to its target before the check, so the error names the outside file, and
  // victim.txt keeps "keep".
  EXPECT_EQ(call_error("save_file", {{"path", desktop() / "escape.txt"}, {"data", "eA=="}}),
            "path escapes allowed directory: " + (real_outside / "victim.txt").string());
  // A linked directory on the desktop that leads outside.
  fs::create_directory_symlink(outside(), desktop() / "door");
  // A path through a directory link resolves to the folder the link points to, even though new.txt
  // does not exist yet.
  EXPECT_EQ(call_error("save_file", {{"path", desktop() / "door" / "new.txt"}, {"data", "eA=="}}),
            "path escapes allowed directory: " + (real_outside / "new.txt").string());
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside() / "new.txt"));

  // A link to a file inside replaces that file and stays a link.
  fs::create_symlink(desktop() / "inner.txt", desktop() / "alias.txt");
  // alias.txt resolves to inner.txt on the desktop, so the save is allowed and writes the link's
  // target, while the link itself stays in place.
  EXPECT_EQ(call("save_file", {{"path", desktop() / "alias.txt"}, {"data", "bmV3"}}), nullptr);
  EXPECT_EQ(read_text(desktop() / "inner.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(desktop() / "alias.txt"));

  // A link where the temporary file used to be named is neither used nor written through.
  fs::create_symlink(outside() / "victim.txt", desktop() / "photo.tmp");
  // photo.tmp links outside, yet saving photo.jpg succeeds without writing through that link or
  // replacing it.
  EXPECT_EQ(call("save_file", {{"path", desktop() / "photo.jpg"}, {"data", "eA=="}}), nullptr);
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(desktop() / "photo.tmp"));
}

TEST_F(FileCommands, SaveFailures) {
  struct Case {
    json args;
    std::string error;
  };
  write_file(desktop() / "file", "x");
  for (const Case& c : {
           // An empty path has no parent to resolve; a regular file used as a folder makes
           // directory creation fail with ENOTDIR; and non-base64 text, a list item over 255 and a
           // bare number each fail argument parsing with a message naming data.
           Case{{{"path", ""}, {"data", "eA=="}}, "path has no parent directory"},
           Case{{{"path", (desktop() / "file" / "sub" / "x").string()}, {"data", "eA=="}},
                "failed to create dirs: Not a directory"},
           Case{{{"path", (desktop() / "x").string()}, {"data", "not base64!"}},
                "invalid args `data` for command `save_file`: invalid value: string \"not "
                "base64!\", expected base64 text"},
           Case{{{"path", (desktop() / "x").string()}, {"data", json::array({1, 256})}},
                "invalid args `data` for command `save_file`: invalid value: integer `256`, "
                "expected u8"},
           Case{{{"path", (desktop() / "x").string()}, {"data", 5}},
                "invalid args `data` for command `save_file`: invalid type: integer `5`, "
                "expected a byte list or base64 text"},
       }) {
    EXPECT_EQ(call_error("save_file", c.args), c.error) << c.args;
  }
  // None of the refused saves created the target.
  EXPECT_FALSE(fs::exists(desktop() / "x"));

  // Without a desktop directory on disk the base cannot be resolved.
  fs::remove_all(desktop());
  // With the desktop removed its canonical form cannot be found, and this error comes before any
  // check of the target path.
  EXPECT_EQ(call_error("save_file", {{"path", home_ / "y"}, {"data", "eA=="}}),
            "failed to canonicalize base dir: No such file or directory");
}

}  // namespace
}  // namespace kelvoran
