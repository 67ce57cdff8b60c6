/*
 * Tests the client's transfer-reading commands (read_file_chunks, file_sha256, file_stat and
 * list_tree) through the fixture's call and call_error helpers. FileTransferReading writes a
 * patterned file of two full 65536-byte chunks plus 100 bytes into the downloads folder, and the
 * chunk tests compare each decoded base64 chunk with the matching slice of that content. A table
 * of cases pins the exact error text each command answers for bad arguments, NUL bytes, paths the
 * user did not choose, non-regular files and missing files. ListTree builds a small tree with
 * hidden entries, symlinks and a pipe, and checks which regular files are listed, in what order,
 * and when the answer says it was truncated.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "downloads_fixture.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::DownloadsFixture;
using testing::write_file;

// Chunk size the commands work in; read offsets must be a multiple of it, as the error cases below
// require.
constexpr size_t kChunk = 65536;

// A failed decode is recorded as a test failure with the JSON printed, and it yields an empty
// string so the comparison that follows fails instead of dereferencing an empty optional.
std::string decoded(const json& text) {
  auto bytes = decode_base64(text.get<std::string>());
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// Reading for a transfer: chunks, hashes and trees of what the user may share.
class FileTransferReading : public DownloadsFixture {
 protected:
  FileTransferReading() {
    // 2 * 65536 + 100 = 131172 bytes, so the file has two full chunks and a short third one of 100
    // bytes.
    content_.resize(2 * kChunk + 100);
    // The period 253 does not divide 65536 (65536 % 253 = 9), so the second chunk starts at byte
    // value 9 rather than 0, and a swapped or misplaced chunk cannot compare equal by accident.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i % 253);
    write_file(file(), content_);
  }
  fs::path file() const { return downloads() / "big.bin"; }

  std::string content_;
};

TEST_F(FileTransferReading, ReadsRunsOfChunksTheLastOneShort) {
  // Asking for the maximum of 32 chunks returns only the three that exist, the last one 100 bytes
  // long; substr clamps the expected slice to the same 100 bytes.
  json all = call("read_file_chunks", {{"path", file()}, {"offset", 0}, {"count", 32}});
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(decoded(all[i]), content_.substr(i * kChunk, kChunk)) << i;
  }
  json second = call("read_file_chunks", {{"path", file()}, {"offset", kChunk}, {"count", 1}});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(decoded(second[0]), content_.substr(kChunk, kChunk));
  // Offset 196608 lies past the end of the 131172-byte file, and the answer is an empty array
  // rather than an error.
  EXPECT_EQ(call("read_file_chunks", {{"path", file()}, {"offset", 3 * kChunk}, {"count", 2}}),
            json::array());
  // A file of exactly two chunks ends without an empty third.
  write_file(downloads() / "even.bin", content_.substr(0, 2 * kChunk));
  // 131072 bytes is exactly two chunks, so a count of 5 still yields 2.
  EXPECT_EQ(
      call("read_file_chunks", {{"path", downloads() / "even.bin"}, {"offset", 0}, {"count", 5}})
          .size(),
      2u);
}

// file_sha256 answers lowercase hex, and an empty file hashes like any other rather than failing.
TEST_F(FileTransferReading, HashesFiles) {
  write_file(downloads() / "abc.txt", "abc");
  write_file(downloads() / "empty", "");
  EXPECT_EQ(call("file_sha256", {{"path", downloads() / "abc.txt"}}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(call("file_sha256", {{"path", downloads() / "empty"}}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The name is only the last path component, not the full path.
  EXPECT_EQ(call("file_stat", {{"path", downloads() / "abc.txt"}}),
            (json{{"name", "abc.txt"}, {"size", 3}}));
}

TEST_F(FileTransferReading, RefusesWhatReadingMayNotTouch) {
  // A named pipe is not a regular file, so opening it for reading must be refused before any read
  // could block.
  ASSERT_EQ(::mkfifo((downloads() / "pipe").c_str(), 0600), 0);
  write_file(outside() / "secret", "s");
  // The length 10 keeps the embedded NUL and the trailing x in the string; built from the literal
  // alone, the string would stop at the NUL.
  std::string with_nul = downloads().string() + std::string("/big.bin\0x", 10);
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // The ".." case starts under home_ but climbs out of it, so it is refused, and the error echoes
  // the path exactly as it was given.
  std::vector<Case> cases = {
      {"read_file_chunks",
       {{"path", file()}, {"offset", 100}, {"count", 1}},
       "invalid args `offset` for command `read_file_chunks`: not a multiple of 65536"},
      {"read_file_chunks",
       {{"path", file()}, {"offset", 0}, {"count", 0}},
       "invalid args `count` for command `read_file_chunks`: must be 1 to 32"},
      {"read_file_chunks",
       {{"path", file()}, {"offset", 0}, {"count", 33}},
       "invalid args `count` for command `read_file_chunks`: must be 1 to 32"},
      {"read_file_chunks",
       {{"path", with_nul}, {"offset", 0}, {"count", 1}},
       "path contains a NUL character"},
      {"read_file_chunks",
       {{"path", outside() / "secret"}, {"offset", 0}, {"count", 1}},
       "path not chosen by the user: " + (outside() / "secret").string()},
      {"read_file_chunks",
       {{"path", (home_ / "Desktop" / ".." / ".." / "outside" / "secret").string()},
        {"offset", 0},
        {"count", 1}},
       "path not chosen by the user: " +
           (home_ / "Desktop" / ".." / ".." / "outside" / "secret").string()},
      {"read_file_chunks",
       {{"path", downloads() / "pipe"}, {"offset", 0}, {"count", 1}},
       "not a regular file"},
      {"read_file_chunks",
       {{"path", downloads() / "missing"}, {"offset", 0}, {"count", 1}},
       "failed to open file: No such file or directory"},
      {"file_sha256", {{"path", with_nul}}, "path contains a NUL character"},
      {"file_sha256",
       {{"path", outside() / "secret"}},
       "path not chosen by the user: " + (outside() / "secret").string()},
      {"file_sha256", {{"path", downloads()}}, "not a regular file"},
      {"file_sha256", {{"path", downloads() / "pipe"}}, "not a regular file"},
      {"file_stat",
       {{"path", outside() / "secret"}},
       "path not chosen by the user: " + (outside() / "secret").string()},
      {"file_stat", {{"path", downloads()}}, "not a regular file"},
      {"list_tree",
       {{"path", outside()}, {"maxFiles", 10}},
       "path not chosen by the user: " + outside().string()},
      {"list_tree", {{"path", with_nul}, {"maxFiles", 10}}, "path contains a NUL character"},
      {"list_tree",
       {{"path", downloads()}, {"maxFiles", 0}},
       "invalid args `maxFiles` for command `list_tree`: must be 1 to 100000"},
      {"list_tree",
       {{"path", downloads()}, {"maxFiles", 100001}},
       "invalid args `maxFiles` for command `list_tree`: must be 1 to 100000"},
      {"list_tree",
       {{"path", file()}, {"maxFiles", 10}},
       "failed to read directory: Not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  }
}

// Files as list_tree answers them: relative path and size.
std::vector<std::pair<std::string, uint64_t>> listed(const json& files, const fs::path& root) {
  // Each entry's absolute path must equal the root joined with its relPath. Entries stay in answer
  // order, so comparing vectors also checks the sort.
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const json& file : files) {
    std::string rel = file["relPath"];
    EXPECT_EQ(file["path"], (root / rel).string());
    out.emplace_back(rel, file["size"].get<uint64_t>());
  }
  return out;
}

class ListTree : public DownloadsFixture {
 protected:
  // The tree contains four eligible files, a.txt (1 byte), b.txt (2), docs/c.md (3) and docs/old/d
  // (4), plus a hidden file, a hidden folder and an empty folder that add nothing to the listing.
  ListTree() : root_dir_(downloads() / "share") {
    fs::create_directories(root_dir_ / "docs" / "old");
    fs::create_directories(root_dir_ / ".git");
    fs::create_directories(root_dir_ / "empty");
    write_file(root_dir_ / "b.txt", "bb");
    write_file(root_dir_ / "a.txt", "a");
    write_file(root_dir_ / "docs" / "c.md", "ccc");
    write_file(root_dir_ / "docs" / "old" / "d", "dddd");
    write_file(root_dir_ / "docs" / ".hidden", "h");
    write_file(root_dir_ / ".git" / "config", "g");
    write_file(outside() / "secret", "s");
    // Links are never followed: a loop, a way out, a link to a file inside.
    fs::create_directory_symlink(root_dir_, root_dir_ / "docs" / "loop");
    fs::create_directory_symlink(outside(), root_dir_ / "out");
    fs::create_symlink(root_dir_ / "a.txt", root_dir_ / "alias.txt");
    // A pipe in the root must be skipped as a non-regular file.
    EXPECT_EQ(::mkfifo((root_dir_ / "pipe").c_str(), 0600), 0);
  }

  fs::path root_dir_;
};

// b.txt is written before a.txt, so the order comes from sorting, not from creation. The links
// alias.txt, out and docs/loop, the pipe and the hidden entries are all absent.
TEST_F(ListTree, ListsRegularFilesSortedSkippingHiddenEntriesAndLinks) {
  json tree = call("list_tree", {{"path", root_dir_}, {"maxFiles", 100}});
  EXPECT_EQ(tree["truncated"], false);
  EXPECT_EQ(listed(tree["files"], root_dir_),
            (std::vector<std::pair<std::string, uint64_t>>{
                {"a.txt", 1}, {"b.txt", 2}, {"docs/c.md", 3}, {"docs/old/d", 4}}));
}

// With four eligible files, a limit of 3 sets truncated, while a limit of exactly 4 does not:
// truncated means a file was left out, not that the limit was reached.
TEST_F(ListTree, StopsAtMaxFilesAndSaysSo) {
  json tree = call("list_tree", {{"path", root_dir_}, {"maxFiles", 3}});
  EXPECT_EQ(tree["truncated"], true);
  EXPECT_EQ(tree["files"].size(), 3u);
  json exact = call("list_tree", {{"path", root_dir_}, {"maxFiles", 4}});
  EXPECT_EQ(exact["truncated"], false);
  EXPECT_EQ(exact["files"].size(), 4u);
}

// Each of 34 nested folders holds a file f, and the file at level k has a relPath with k slashes.
// Only levels 1 to 32 are listed, and truncated is set even though maxFiles (100) was never
// reached.
TEST_F(ListTree, StopsDescendingBelowThirtyTwoFolders) {
  fs::path deep = downloads() / "deep";
  fs::path at = deep;
  std::string rel;
  for (int level = 1; level <= 34; ++level) {
    at /= "l";
    rel += "l/";
    fs::create_directories(at);
    write_file(at / "f", "x");
  }
  json tree = call("list_tree", {{"path", deep}, {"maxFiles", 100}});
  EXPECT_EQ(tree["truncated"], true);
  ASSERT_EQ(tree["files"].size(), 32u);
  // The deepest file listed sits in the 32nd folder below the listed one.
  std::string deepest = tree["files"].back()["relPath"];
  EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '/'), 32);
}

}  // namespace
}  // namespace kelvoran
