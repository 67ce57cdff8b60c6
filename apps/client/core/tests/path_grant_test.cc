#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json_depth.h"
#include "commands/path_grants.h"
#include "core_fixture.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::TempDir;

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A user with a desktop, one picked file (and its neighbour), one picked folder (with a
// link inside that leads out of it), a file picked in a save dialog that does not exist
// yet, and a file nobody picked.
class PathGrants : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    home_ = root_.path() / "home";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home_ / "Desktop");
    fs::create_directories(root_.path() / "files");
    fs::create_directories(root_.path() / "folder" / "sub");
    write_file(home_ / "Desktop" / "received.txt", "desk");
    write_file(root_.path() / "files" / "picked.txt", "pick");
    write_file(root_.path() / "files" / "sibling.txt", "sibl");
    write_file(root_.path() / "folder" / "sub" / "deep.txt", "deep");
    write_file(root_.path() / "secret.txt", "secr");
    fs::create_symlink(root_.path() / "secret.txt", root_.path() / "folder" / "escape.txt");
    for (const fs::path& picked : {root_.path() / "files" / "picked.txt", root_.path() / "folder",
                                   root_.path() / "files" / "backup.db"}) {
      ASSERT_TRUE(grant_picked_paths(state_, picked.string()).ok());
    }
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    if (!old_config_.empty()) setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
  }

  fs::path at(const std::string& relative) const { return root_.path() / relative; }

  std::string old_home_ = std::getenv("HOME");
  std::string old_config_ =
      std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "";
  TempDir root_;
  fs::path home_;
};

struct Access {
  const char* name;
  const char* command;
  std::string relative;  // below the test's root, or "@data/..." below the data directory
  const char* answer;    // the start of the expected answer or error
};

void PrintTo(const Access& a, std::ostream* out) { *out << a.name; }

class PathGrantTable : public PathGrants, public ::testing::WithParamInterface<Access> {};

TEST_P(PathGrantTable, OnlyThePlacesTheUserChoseAreReachable) {
  const Access& a = GetParam();
  std::string path = a.relative.starts_with("@data/")
                         ? (dir_.path() / a.relative.substr(6)).string()
                         : at(a.relative).string();
  if (a.relative.starts_with("@data/")) {
    ASSERT_TRUE(grant_picked_paths(state_, dir_.path().string()).ok());
  }
  json args = {{"path", path}};
  if (std::string(a.command) == "read_file_chunk") {
    args["offset"] = 0;
    args["length"] = 4;
  }
  auto result = dispatch(state_, a.command, args);
  std::string answer = result.ok() ? result.value().dump() : result.error();
  std::string expected = a.answer;
  if (expected.ends_with(": ")) expected += path;
  EXPECT_EQ(answer.substr(0, expected.size()), expected) << answer;
}

constexpr const char* kRefused = "path not chosen by the user: ";
constexpr const char* kLive = "cannot back up onto the live database: ";

INSTANTIATE_TEST_SUITE_P(
    Grants, PathGrantTable,
    ::testing::Values(
        Access{"InsideDownloads", "read_file_chunk", "home/Desktop/received.txt", "\"ZGVzaw==\""},
        Access{"ListDownloads", "list_directory", "home/Desktop", "[{\"name\":\"received.txt\""},
        Access{"PickedFile", "read_file_chunk", "files/picked.txt", "\"cGljaw==\""},
        Access{"SiblingOfPickedFile", "read_file_chunk", "files/sibling.txt", kRefused},
        Access{"FolderOfPickedFile", "list_directory", "files", kRefused},
        Access{"PickedFolder", "list_directory", "folder", "[{\"name\":\"sub\""},
        Access{"BelowPickedFolder", "read_file_chunk", "folder/sub/deep.txt", "\"ZGVlcA==\""},
        Access{"DotDotOutOfPickedFolder", "read_file_chunk", "folder/sub/../../secret.txt",
               kRefused},
        Access{"SymlinkOutOfPickedFolder", "read_file_chunk", "folder/escape.txt", kRefused},
        Access{"NotPicked", "read_file_chunk", "secret.txt", kRefused},
        Access{"Root", "list_directory", "", kRefused},
        Access{"BackupToSavePick", "db_backup", "files/backup.db", "null"},
        Access{"BackupIntoPickedFolder", "db_backup", "folder/b.db", "null"},
        Access{"BackupBesidePickedFile", "db_backup", "files/other.db", kRefused},
        Access{"BackupOverLiveDatabase", "db_backup", "@data/kelvoran.db", kLive},
        Access{"BackupOverItsLog", "db_backup", "@data/kelvoran.db-wal", kLive},
        Access{"BackupOverItsIndex", "db_backup", "@data/kelvoran.db-shm", kLive}),
    [](const ::testing::TestParamInfo<Access>& info) { return info.param.name; });

TEST_F(PathGrants, GrantsExpireAfterAWeek) {
  std::string picked = at("files/picked.txt").string();
  json args = {{"path", picked}, {"offset", 0}, {"length", 4}};
  EXPECT_TRUE(dispatch(state_, "read_file_chunk", args).ok());
  {
    auto guard = state_.db->lock();
    ASSERT_TRUE((*guard)
                    ->exec("UPDATE path_grants SET granted_at = strftime('%s', 'now') - 7 * "
                           "86400")
                    .ok());
  }
  EXPECT_EQ(call_error("read_file_chunk", args), kRefused + picked);
}

TEST_F(PathGrants, ANewStartKeepsTheGrants) {
  std::string picked = at("files/picked.txt").string();
  CoreState restarted;
  restarted.data_dir_override = dir_.path();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run_setup(restarted, {}).ok());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(
      dispatch(restarted, "read_file_chunk", {{"path", picked}, {"offset", 0}, {"length", 4}})
          .ok());
}

// Every path argument refuses a NUL, which the operating system would take as the end of
// the path; nothing is written.
TEST_F(PathGrants, PathsWithANulAreRefused) {
  std::string nul_path = (home_ / "Desktop" / "a").string() + std::string(1, '\0') + "b.txt";
  struct Case {
    const char* command;
    json args;
  };
  for (const Case& c : {
           Case{"list_directory", {{"path", nul_path}}},
           Case{"read_file_chunk", {{"path", nul_path}, {"offset", 0}, {"length", 1}}},
           Case{"save_file", {{"path", nul_path}, {"data", "eA=="}}},
           Case{"db_backup", {{"path", nul_path}}},
       }) {
    EXPECT_EQ(call_error(c.command, c.args), "path contains a NUL character") << c.command;
  }
  EXPECT_FALSE(fs::exists(home_ / "Desktop" / "a"));
}

// Nesting: at the limit is fine, one level deeper is refused before a document is built.
TEST(JsonNesting, TheLimitIs128Levels) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(json_text_too_deep(nested(128)));
  EXPECT_TRUE(json_text_too_deep(nested(129)));
  EXPECT_TRUE(json_text_too_deep(R"({"x":)" + std::string(48000, '[')));
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_FALSE(json_text_too_deep("[\"" + std::string(500, '[') + "\\\"" + "\"]"));
  EXPECT_EQ(parse_json_bounded(nested(129)).error(), "JSON nested too deeply");
  EXPECT_TRUE(parse_json_bounded("{\"a\":").value().is_discarded());
  EXPECT_EQ(parse_json_bounded(nested(128)).value().dump().size(), 256u);

  EXPECT_FALSE(json_too_deep(json::parse(nested(128))));
  EXPECT_TRUE(json_too_deep(json::parse(R"({"a":)" + nested(128) + "}")));
}

TEST_F(CoreFixture, ArgumentsNestedTooDeeplyAreRefused) {
  json deep = json::array();
  for (int i = 0; i < 130; ++i) deep = json::array({deep});
  EXPECT_EQ(call_error("db_get_messages", {{"peerId1", "a"}, {"peerId2", "b"}, {"x", deep}}),
            "JSON nested too deeply");
}

}  // namespace
}  // namespace kelvoran
