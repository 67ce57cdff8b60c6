/*
 * Tests extract_package, which unpacks a gzip-compressed tar read from a file descriptor into a
 * staging folder according to a PackageLayout. Each test builds an archive with TarBuilder and
 * runs it through the fixture's extract helper. It then checks either the unpacked files and their
 * modes or the exact error text. Every refusal must leave staging empty and the neighbouring
 * outside folder unchanged, which TreeSnapshot compares.
 */
#include "package_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tar_builder.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace kelvoran::updater {
namespace {

using kelvoran::testing::TempDir;
using testing::TarBuilder;

// An archive written to a file inside `root`, extracted into root/staging; root/outside is
// a neighbour that no entry may reach.
class PackageArchiveTest : public ::testing::Test {
 protected:
  // The outside folder holds a file with content, so an entry escaping staging, such as
  // extensions/../../outside/kept, would change what TreeSnapshot records.
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / "staging");
    std::filesystem::create_directory(dir_.path() / "outside");
    std::ofstream(dir_.path() / "outside" / "kept") << "neighbour";
  }

  // Writes the archive bytes to package.tar.gz, then hands a read-only descriptor to
  // extract_package. The test closes the descriptor after the call returns, whatever the result.
  // The default layout names the executable kelvoran.
  Status extract(const std::string& gzip_bytes, PackageLayout layout = {"kelvoran"}) {
    const auto archive = dir_.path() / "package.tar.gz";
    std::ofstream(archive, std::ios::binary) << gzip_bytes;
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    Status extracted = extract_package(fd, staging(), layout);
    ::close(fd);
    return extracted;
  }
  std::filesystem::path staging() const { return dir_.path() / "staging"; }

  TempDir dir_;
};

// The ./ prefix on folders and on ./kelvoran is dropped in staging. The nested folder under
// extensions is created even though no entry declares it.
TEST_F(PackageArchiveTest, UnpacksTheExecutableAndExtensionsWithFixedModes) {
  // 3 * 512 * 1024 + 17 is 1572881 bytes, 17 past a 512-byte boundary, so the archive also carries
  // 495 bytes of padding after it.
  const std::string big(3 * 512 * 1024 + 17, 'x');  // spans several reads
  Status extracted = extract(TarBuilder()
                                 .folder("./")
                                 .file("./kelvoran", "new program", 0777)
                                 .folder("extensions/")
                                 .file("extensions/crsqlite.so", big, 04755)
                                 .file("extensions/nested/more.txt", "deep")
                                 .gzip());
  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(read_file(staging() / "kelvoran"), "new program");
  EXPECT_EQ(read_file(staging() / "extensions" / "crsqlite.so"), big);
  EXPECT_EQ(read_file(staging() / "extensions" / "nested" / "more.txt"), "deep");
  // Masking with 07777 keeps the setuid bit. The archive asked for 0777 and 04755, yet the
  // executable comes out 0755 and the extension 0644, so header modes are not carried over.
  struct stat info {};
  ASSERT_EQ(::stat((staging() / "kelvoran").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((staging() / "extensions" / "crsqlite.so").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Most cases start with a valid kelvoran entry, so the refusal comes from the hostile entry that
// follows. "no executable" lacks it on purpose, and "pax header" puts the pax record first.
TEST_F(PackageArchiveTest, RefusesHostileArchivesBeforeWritingAnything) {
  const std::string ok_exe = "program";
  struct Case {
    const char* name;
    std::string archive;
    const char* error;
  };
  // The oversize size field is the largest eleven-digit octal value, 8589934591 bytes, far over
  // the default 1024 MiB. "our own suffix" uses .previous, the suffix the updater gives replaced
  // files. "repeated entry" shows that ./kelvoran and kelvoran count as one path. "cut short"
  // keeps 1500 bytes, a header and 988 content bytes, with no end blocks.
  const std::vector<Case> cases = {
      {"absolute path", TarBuilder().file("kelvoran", ok_exe).file("/tmp/evil", "x").gzip(),
       "package entry leaves the staging folder"},
      {"dot-dot",
       TarBuilder().file("kelvoran", ok_exe).file("extensions/../../outside/kept", "x").gzip(),
       "package entry leaves the staging folder"},
      {"symbolic link",
       TarBuilder().file("kelvoran", ok_exe).entry("extensions/link", '2', "", "/etc").gzip(),
       "package entry is not a regular file or folder"},
      {"hard link",
       TarBuilder().file("kelvoran", ok_exe).entry("extensions/hard", '1', "", "kelvoran").gzip(),
       "package entry is not a regular file or folder"},
      {"device", TarBuilder().file("kelvoran", ok_exe).entry("extensions/dev", '3', "").gzip(),
       "package entry is not a regular file or folder"},
      {"pax header",
       TarBuilder()
           .entry("pax", 'x', "30 path=../../outside/kept\n")
           .file("kelvoran", ok_exe)
           .gzip(),
       "package entry is not a regular file or folder"},
      {"unexpected top-level file",
       TarBuilder().file("kelvoran", ok_exe).file("README", "x").gzip(),
       "package entry is not part of an installation"},
      {"no executable", TarBuilder().file("extensions/a.so", "x").gzip(),
       "package holds no executable"},
      {"repeated entry", TarBuilder().file("kelvoran", ok_exe).file("./kelvoran", "again").gzip(),
       "package repeats an entry"},
      {"our own suffix",
       TarBuilder().file("kelvoran", ok_exe).file("extensions/a.previous", "x").gzip(),
       "package entry has an unusable name"},
      {"oversize",
       TarBuilder()
           .file("kelvoran", ok_exe)
           .entry("extensions/huge", '0', "", "", 0644, "77777777777")
           .gzip(),
       "package unpacks to more than 1024 MiB"},
      {"bad checksum", TarBuilder().file("kelvoran", ok_exe).raw(std::string(512, 'z')).gzip(),
       "package archive is damaged"},
      {"cut short",
       TarBuilder::gzip_of(
           TarBuilder().file("kelvoran", std::string(5000, 'p')).tar().substr(0, 1500)),
       "package archive is damaged"},
      {"not gzip", "plain text, not an archive", "package is not a gzip-compressed tar archive"},
  };
  for (const Case& c : cases) {
    // Taken afresh for each case, since all cases share the fixture's folders.
    const TreeSnapshot before = TreeSnapshot::of(dir_.path() / "outside");
    Status extracted = extract(c.archive);
    ASSERT_FALSE(extracted.ok()) << c.name;
    EXPECT_EQ(extracted.error(), c.error) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(staging())) << c.name << ": wrote into staging";
    EXPECT_EQ(TreeSnapshot::of(dir_.path() / "outside"), before) << c.name;
    // /tmp/evil is the absolute-path target, checked after every case.
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil")) << c.name;
  }
}

// With max_unpacked_bytes 1 << 20, the executable's 1 byte plus the 1048576-byte extension totals
// 1048577, one over the limit; the error prints the limit in MiB. Four files exceed max_entries 3,
// while the first archive's two are within it.
TEST_F(PackageArchiveTest, BoundsTheEntryCountAndUnpackedSize) {
  PackageLayout small{"kelvoran", /*max_unpacked_bytes=*/1 << 20, /*max_entries=*/3};
  Status too_big = extract(
      TarBuilder().file("kelvoran", "p").file("extensions/a", std::string((1 << 20), 'a')).gzip(),
      small);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "package unpacks to more than 1 MiB");
  Status too_many = extract(TarBuilder()
                                .file("kelvoran", "p")
                                .file("extensions/a", "a")
                                .file("extensions/b", "b")
                                .file("extensions/c", "c")
                                .gzip(),
                            small);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "package holds too many entries");
  EXPECT_TRUE(std::filesystem::is_empty(staging()));
}

}  // namespace
}  // namespace kelvoran::updater
