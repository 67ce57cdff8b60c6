#include "data_dir_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvoran::host {
namespace {

class DataDirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lock-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

TEST_F(DataDirLockTest, OneHolderPerDirectoryUntilReleased) {
  const auto alice = root_ / "alice";
  const auto bob = root_ / "bob";
  std::optional<DataDirLock> first;
  {
    auto taken = DataDirLock::acquire(alice);
    ASSERT_TRUE(taken) << taken.error();
    first.emplace(std::move(*taken));
  }

  auto second = DataDirLock::acquire(alice);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the data directory " + alice.string() +
                                " is in use by another kelvoran; set KELVORAN_DATA_DIR to run "
                                "another instance on a directory of its own");
  EXPECT_TRUE(DataDirLock::acquire(bob)) << "another directory is free";

  first.reset();
  EXPECT_TRUE(DataDirLock::acquire(alice)) << "released with its holder";
}

TEST_F(DataDirLockTest, CreatesAMissingDirectoryPrivately) {
  const auto nested = root_ / "a" / "b";
  auto lock = DataDirLock::acquire(nested);
  ASSERT_TRUE(lock) << lock.error();
  struct stat info {};
  ASSERT_EQ(::stat((nested / kDataDirLockFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(DataDirLockTest, ADirectoryThatCannotBeMadeIsTheSetupFailure) {
  const auto file = root_ / "not-a-directory";
  {
    std::FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
  }
  auto lock = DataDirLock::acquire(file / "data");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().rfind("failed to create data dir: ", 0), 0u) << lock.error();
}

}  // namespace
}  // namespace kelvoran::host
