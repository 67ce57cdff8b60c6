/*
 * Tests the partial-file commands against a fixture whose downloads directory is the only grant.
 * file_part_open returns an ID backed by a .part and a .meta file in a hidden folder under
 * downloads, and file_part_append writes base64 data at an offset. file_part_list reports what is
 * pending and sweeps broken or stale entries. file_part_finish checks the length and an optional
 * SHA-256 and then moves the bytes to a safe, unused name; file_part_discard deletes a partial.
 * The tests compare answers and error text, and they check file modes and what is left on disk
 * after both accepted and refused calls.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "downloads_fixture.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::DownloadsFixture;
using testing::read_text;
using testing::write_file;

// The streaming test appends in pieces of this size; its content is three pieces plus 5 bytes, so
// the last piece is short.
constexpr size_t kChunk = 65536;

std::string base64(const std::string& bytes) {
  return encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// libsodium's SHA-256 in the hex form that file_part_finish answers, as
// StreamsAFileToDiskAndMovesItIntoPlace compares it with the answer.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(ByteView(digest, sizeof digest));
}

// Each byte depends on its offset and the seed, so a piece written at a wrong offset changes the
// content and its hash.
std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
  return bytes;
}

// lstat reports the entry itself, not a link's target, and the mask keeps the permission and
// special bits while dropping the file type.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class FilePartCommands : public DownloadsFixture {
 protected:
  fs::path partial_dir() const { return downloads() / ".kelvoran-partial"; }

  // Every fresh partial is expected to report length 0; only the ID is handed back for the other
  // helpers.
  std::string open(uint64_t size, const json& meta = json::object()) {
    json opened = call("file_part_open", {{"size", size}, {"meta", meta}});
    EXPECT_EQ(opened["length"], 0);
    return opened["partId"].get<std::string>();
  }
  // Returns the partial's length after the call, which is offset plus the bytes written, because
  // an append at an earlier offset truncates first.
  uint64_t append(const std::string& id, uint64_t offset, const json& data) {
    json answer = call("file_part_append", {{"partId", id}, {"offset", offset}, {"data", data}});
    return answer["length"].get<uint64_t>();
  }
  // A partial of `content` appended in one call.
  std::string complete_partial(const std::string& content) {
    std::string id = open(content.size());
    append(id, 0, base64(content));
    return id;
  }
  json finish(const std::string& id, const fs::path& path, const std::string& sha256 = "") {
    return call("file_part_finish", {{"partId", id}, {"path", path}, {"sha256", sha256}});
  }
  // A missing partial folder gives an empty list instead of an error from directory_iterator, and
  // sorting makes the result independent of directory order.
  std::vector<std::string> partial_names() const {
    std::vector<std::string> names;
    if (!fs::exists(partial_dir())) return names;
    for (const auto& entry : fs::directory_iterator(partial_dir())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FilePartCommands, StreamsAFileToDiskAndMovesItIntoPlace) {
  std::string content = pattern(3 * kChunk + 5, 7);
  auto piece = [&](size_t index) { return base64(content.substr(index * kChunk, kChunk)); };
  json meta = {{"name", "clip.bin"}, {"fileId", "f1"}, {"from", "peer"}};
  std::string id = open(content.size(), meta);
  EXPECT_EQ(id.size(), 32u);
  // The partial folder is 0700 and both files are 0600, so no other user can read pending data.
  EXPECT_EQ(mode_of(partial_dir()), 0700u);
  EXPECT_EQ(mode_of(partial_dir() / (id + ".part")), 0600u);
  EXPECT_EQ(mode_of(partial_dir() / (id + ".meta")), 0600u);

  EXPECT_EQ(append(id, 0, piece(0)), kChunk);
  // data may be an array of base64 strings written in order: pieces 1 and 2 from 65536 end at
  // 196608, which is 3 * kChunk.
  EXPECT_EQ(append(id, kChunk, json::array({piece(1), piece(2)})), 3 * kChunk);
  // A resend from an earlier offset cuts the file there first.
  EXPECT_EQ(append(id, kChunk, piece(1)), 2 * kChunk);
  // After the resend at 65536 the length is 131072, and the list reports that length with the
  // declared size and meta exactly as opened.
  EXPECT_EQ(
      call("file_part_list"),
      json::array(
          {{{"partId", id}, {"length", 2 * kChunk}, {"size", content.size()}, {"meta", meta}}}));
  // Pieces 2 and 3 from 131072 add 65536 + 5 bytes and end at 196613, the full size.
  EXPECT_EQ(append(id, 2 * kChunk, json::array({piece(2), piece(3)})), content.size());

  std::string hash = sha256_hex(content);
  std::string upper = hash;
  // The hash is given in uppercase and still accepted, and the answer carries the form sha256_hex
  // gives.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The path goes through the unresolved home, the answer names the resolved downloads path, and
  // the missing album folder is created.
  json finished = finish(id, home_ / "Desktop" / "album" / "clip.bin", upper);
  EXPECT_EQ(finished,
            json({{"path", (downloads() / "album" / "clip.bin").string()}, {"sha256", hash}}));
  EXPECT_EQ(read_text(downloads() / "album" / "clip.bin"), content);
  EXPECT_EQ(mode_of(downloads() / "album" / "clip.bin") & 0111, 0u) << "no execute bit";
  // Finishing removes both the .part and the .meta file.
  EXPECT_EQ(partial_names(), std::vector<std::string>{});
  EXPECT_EQ(call("file_part_list"), json::array());
}

TEST_F(FilePartCommands, FinishingNeverReplacesAFile) {
  write_file(downloads() / "photo.jpg", "mine");
  write_file(downloads() / "photo (1).jpg", "mine too");
  fs::create_symlink(outside() / "victim", downloads() / "photo (2).jpg");
  // photo (2).jpg is a dangling link, so fs::exists calls it absent, yet it is skipped rather than
  // written through, and the first free name is photo (3).jpg.
  json finished = finish(complete_partial("new"), downloads() / "photo.jpg");
  EXPECT_EQ(finished["path"], (downloads() / "photo (3).jpg").string());
  EXPECT_EQ(read_text(downloads() / "photo.jpg"), "mine");
  EXPECT_EQ(read_text(downloads() / "photo (1).jpg"), "mine too");
  EXPECT_FALSE(fs::exists(outside() / "victim"));
  EXPECT_EQ(read_text(downloads() / "photo (3).jpg"), "new");
}

TEST_F(FilePartCommands, TheSavedNameIsMadeSafe) {
  struct Case {
    std::string name, saved;
  };
  for (const Case& c : {
           Case{".profile", "_profile"},
           Case{"invoice\xE2\x80\xAE"
                "fdp.exe",
                "invoice_fdp.exe"},
           Case{"bell\x07.txt", "bell_.txt"},
           Case{std::string(10000, 'n') + ".txt", std::string(196, 'n') + ".txt"},
       }) {
    // The file-name part of the requested path gets the same results as safe_file_name does in
    // file_name_test, including the 196-byte cut.
    json finished = finish(complete_partial("x"), downloads() / c.name);
    EXPECT_EQ(finished["path"], (downloads() / c.saved).string());
    EXPECT_EQ(read_text(downloads() / c.saved), "x");
  }
}

TEST_F(FilePartCommands, AWrongHashDeletesThePartial) {
  std::string id = complete_partial("payload");
  EXPECT_EQ(
      call_error("file_part_finish",
                 {{"partId", id}, {"path", downloads() / "p.bin"}, {"sha256", sha256_hex("x")}}),
      "hash mismatch");
  // A mismatched hash deletes both partial files, so the discard below finds no such ID and no
  // target is written.
  EXPECT_EQ(partial_names(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(downloads() / "p.bin"));
  EXPECT_EQ(call_error("file_part_discard", {{"partId", id}}), "no partial file " + id);
}

TEST_F(FilePartCommands, RefusesBadArgumentsAndPathsLeavingNothingOutside) {
  // id stays at 4 of its 10 bytes for the length errors; complete has all its bytes, so finish
  // reaches the path checks; unknown has an ID's shape but names no partial.
  std::string id = open(10);
  append(id, 0, base64("0123"));
  std::string complete = complete_partial("done");
  std::string unknown(32, 'a');
  fs::path desk = home_ / "Desktop";
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Size must lie in 1..4294967296, so 0 and 4 GiB + 1 fail; 16400 m's serialize to 16402 bytes of
  // JSON with the quotes, over 16384; 9 MiB + 8 MiB decodes to 17 MiB, over the 16 MiB limit per
  // call though each item alone is under it; an offset past the length (5 > 4) and data ending
  // past the size (4 + 7 = 11 > 10) are refused.
  std::vector<Case> cases = {
      {"file_part_open",
       {{"size", 0}, {"meta", nullptr}},
       "invalid args `size` for command `file_part_open`: must be 1 to 4294967296 bytes"},
      {"file_part_open",
       {{"size", (uint64_t{4} << 30) + 1}, {"meta", nullptr}},
       "invalid args `size` for command `file_part_open`: must be 1 to 4294967296 bytes"},
      {"file_part_open",
       {{"size", 5}, {"meta", std::string(16400, 'm')}},
       "invalid args `meta` for command `file_part_open`: longer than 16384 bytes of JSON"},
      {"file_part_open", {{"size", 5}}, "command file_part_open missing required key meta"},
      {"file_part_append",
       {{"partId", "../../x"}, {"offset", 0}, {"data", ""}},
       "invalid args `partId` for command `file_part_append`: not a partial file ID"},
      {"file_part_append",
       {{"partId", id + ".part"}, {"offset", 0}, {"data", ""}},
       "invalid args `partId` for command `file_part_append`: not a partial file ID"},
      {"file_part_append",
       {{"partId", unknown}, {"offset", 0}, {"data", ""}},
       "no partial file " + unknown},
      {"file_part_append",
       {{"partId", id}, {"offset", 4}, {"data", "not base64!"}},
       "invalid args `data` for command `file_part_append`: not base64 text"},
      {"file_part_append",
       {{"partId", id}, {"offset", 4}, {"data", json::array({"eA==", "eA="})}},
       "invalid args `data` for command `file_part_append`: item 1 is not base64 text"},
      {"file_part_append",
       {{"partId", id}, {"offset", 4}, {"data", 5}},
       "invalid args `data` for command `file_part_append`: invalid type: integer `5`, expected "
       "a string or a sequence of strings"},
      {"file_part_append",
       {{"partId", id}, {"offset", 5}, {"data", "eA=="}},
       "offset 5 is past the partial file's length 4"},
      {"file_part_append",
       {{"partId", id}, {"offset", 4}, {"data", base64("0123456")}},
       "data would end at 11, past the file's size 10"},
      {"file_part_append",
       {{"partId", id},
        {"offset", 0},
        {"data",
         json::array({base64(std::string(9 << 20, 'z')), base64(std::string(8 << 20, 'z'))})}},
       "invalid args `data` for command `file_part_append`: more than 16777216 bytes in one call"},
      {"file_part_finish",
       {{"partId", id}, {"path", (desk / "a.bin").string()}},
       "partial file is incomplete: 4 of 10 bytes"},
      {"file_part_finish",
       {{"partId", complete}, {"path", desk.string() + std::string("/a\0b", 4)}},
       "path contains a NUL character"},
      {"file_part_finish",
       {{"partId", complete}, {"path", (root_.path() / "outside" / "a.bin").string()}},
       "path escapes allowed directory: " + (outside() / "a.bin").string()},
      {"file_part_finish",
       {{"partId", complete}, {"path", (desk / "a" / ".." / ".." / "x").string()}},
       "path escapes allowed directory: " + (fs::canonical(home_) / "x").string()},
      {"file_part_finish",
       {{"partId", complete},
        {"path", (desk / "new" / ".." / ".." / ".." / "outside" / "n" / "x").string()}},
       "path escapes allowed directory: " + (outside() / "n" / "x").string()},
      {"file_part_finish",
       {{"partId", complete}, {"path", (desk / ".kelvoran-partial" / "x").string()}},
       "path escapes allowed directory: " + (partial_dir() / "x").string()},
      {"file_part_finish",
       {{"partId", complete}, {"path", (desk / "..").string()}},
       "path has no file name"},
      {"file_part_finish",
       {{"partId", complete}, {"path", "x.bin"}},
       "path has no parent directory"},
      {"file_part_discard",
       {{"partId", "/etc/passwd"}},
       "invalid args `partId` for command `file_part_discard`: not a partial file ID"},
  };
  // ".." is resolved before the containment check even through folders that do not exist, the
  // hidden partial folder is off limits as a target, a path ending in ".." has no file name, and a
  // bare "x.bin" has no parent directory; each error names the resolved path.
  for (const Case& c : cases) {
    EXPECT_EQ(call_error(c.command, c.args), c.error)
        << c.command << " " << c.args.dump().substr(0, 200);
  }
  // A relative path climbing out is resolved from the working directory and refused.
  EXPECT_TRUE(call_error("file_part_finish", {{"partId", complete}, {"path", "../../x"}})
                  .starts_with("path escapes allowed directory: "));
  // The failed calls left both partials as they were, and nothing outside the downloads.
  EXPECT_EQ(fs::file_size(partial_dir() / (id + ".part")), 4u);
  // Both partials are still listed, so no refused call deleted one.
  EXPECT_EQ(call("file_part_list").size(), 2u);
  EXPECT_TRUE(fs::is_empty(root_.path() / "outside"));
  EXPECT_FALSE(fs::exists(home_ / "x"));
  // The ".." case through the missing "new" folder did not create it.
  EXPECT_FALSE(fs::exists(downloads() / "new"));
}

TEST_F(FilePartCommands, ListingSweepsBrokenAndAbandonedPartialsAndDiscardDeletes) {
  std::string kept = open(4, {{"name", "kept"}});
  std::string discarded = open(4);
  std::string old = open(4);
  std::string no_meta = open(4);
  std::string bad_meta = open(4);
  std::string no_part = open(4);
  // A partial without its meta, with unparsable meta or without its part file is broken and gets
  // swept by the list; notes.txt has no partial's name and is left alone.
  fs::remove(partial_dir() / (no_meta + ".meta"));
  write_file(partial_dir() / (bad_meta + ".meta"), "{not json");
  fs::remove(partial_dir() / (no_part + ".part"));
  write_file(partial_dir() / "notes.txt", "not a partial");
  // Untouched for eight days.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 8 * 24 * 3600, 0}};
  // UTIME_OMIT keeps the access time, so only the .part file's modification time moves eight days
  // back, and that is enough for the list to sweep it.
  ASSERT_EQ(::utimensat(AT_FDCWD, (partial_dir() / (old + ".part")).c_str(), times, 0), 0);

  // discard answers null, and the discarded partial is gone from the list and the folder.
  EXPECT_EQ(call("file_part_discard", {{"partId", discarded}}), nullptr);
  EXPECT_EQ(
      call("file_part_list"),
      json::array({{{"partId", kept}, {"length", 0}, {"size", 4}, {"meta", {{"name", "kept"}}}}}));
  EXPECT_EQ(partial_names(),
            (std::vector<std::string>{kept + ".meta", kept + ".part", "notes.txt"}));
  // The swept partial is gone for append as well.
  EXPECT_EQ(call_error("file_part_append", {{"partId", old}, {"offset", 0}, {"data", "eA=="}}),
            "no partial file " + old);
}

TEST_F(FilePartCommands, ListingWithoutAnyPartialIsEmpty) {
  EXPECT_EQ(call("file_part_list"), json::array());
  // Listing with no partial does not create the partial folder.
  EXPECT_FALSE(fs::exists(partial_dir()));
}

}  // namespace
}  // namespace kelvoran
