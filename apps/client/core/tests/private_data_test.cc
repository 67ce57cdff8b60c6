#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/crash_hook.h"
#include "app/setup.h"
#include "core_fixture.h"
#include "files/file_access.h"
#include "files/private_files.h"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void write_file(const fs::path& path, const std::string& content, mode_t mode) {
  std::ofstream(path) << content;
  ::chmod(path.c_str(), mode);
}

// Runs with the umask most users have, whatever the test runner's is.
class UsualUmask {
 public:
  UsualUmask() : saved_(::umask(022)) {}
  ~UsualUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

class PrivateData : public CoreFixture {
 protected:
  UsualUmask umask_;
};

TEST_F(PrivateData, SetUpMakesTheDirectoryAndEveryFileInItPrivate) {
  call("setup_identity", {{"username", "ann"}, {"password", "pw"}, {"displayName", "Ann"}});
  call("db_add_crash_report", {{"report",
                                {{"id", "c1"},
                                 {"timestamp", 1},
                                 {"error", "e"},
                                 {"stack", "s"},
                                 {"appVersion", "v"},
                                 {"os", "linux"},
                                 {"source", "web"}}}});
  EXPECT_EQ(mode_of(dir_.path()), 0700u);
  for (const char* name : {"kelvoran.db", "kelvoran.db-wal", "kelvoran.db-shm", "username.txt",
                           "identity.verifier", "display_name.txt"}) {
    EXPECT_EQ(mode_of(dir_.path() / name), 0600u) << name;
  }
}

// An installation from before: everything readable by everyone, one level deeper too.
TEST(PrivateDataStartUp, TightensALooseOldDirectoryOnceAndSaysSo) {
  UsualUmask umask;
  TempDir root;
  fs::path dir = root.path() / "data";
  fs::create_directories(dir / "profile" / "Local Storage");
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "profile").c_str(), 0755);
  ::chmod((dir / "profile" / "Local Storage").c_str(), 0775);
  write_file(dir / "identity.verifier", "v", 0644);
  write_file(dir / "username.txt", "ann", 0664);
  write_file(dir / "profile" / "Local Storage" / "leveldb.log", "x", 0644);
  fs::create_symlink("/etc/hostname", dir / "link");

  auto start = [&] {
    CoreState state;
    state.data_dir_override = dir;
    ::testing::internal::CaptureStdout();
    Status setup = run_setup(state, {});
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(setup.ok()) << setup.error();
    uninstall_crash_hook();
    return log;
  };
  std::string log = start();
  EXPECT_NE(log.find("[setup] data directory made private: removed group and other access "
                     "from 6 entries\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "profile"), 0700u);
  EXPECT_EQ(mode_of(dir / "profile" / "Local Storage"), 0700u);
  EXPECT_EQ(mode_of(dir / "identity.verifier"), 0600u);
  EXPECT_EQ(mode_of(dir / "username.txt"), 0600u);
  EXPECT_EQ(mode_of(dir / "profile" / "Local Storage" / "leveldb.log"), 0600u);
  EXPECT_EQ(mode_of(dir / "kelvoran.db"), 0600u);
  EXPECT_EQ(mode_of("/etc/hostname") & 0044u, 0044u);  // links are not followed

  EXPECT_EQ(start().find("[setup] data directory made private"), std::string::npos);
}

// Saved files are the user's documents: the usual mode, even in a process whose umask keeps
// its own files private, and never an execute bit.
TEST(SavedDownloads, KeepTheUsersUsualModeWithoutExecuteBits) {
  UsualUmask umask;
  TempDir root;
  fs::path desktop = root.path() / "Desktop";
  fs::create_directories(desktop);
  std::string old_home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string old_config = config != nullptr ? config : "";
  setenv("HOME", root.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  use_private_umask();
  Status saved = save_file((desktop / "photo.jpg").string(), {1, 2, 3});
  setenv("HOME", old_home.c_str(), 1);
  if (config != nullptr) setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(mode_of(desktop / "photo.jpg"), 0644u);
  // The process itself now creates private files.
  std::ofstream(root.path() / "own") << "x";
  EXPECT_EQ(mode_of(root.path() / "own"), 0600u);
}

}  // namespace
}  // namespace kelvoran
