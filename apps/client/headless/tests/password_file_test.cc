// Reading a mailbox device's password file: only a private regular file is trusted.
#include "password_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "host_process.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;

// The text is built from the buffer's size rather than a terminator, since the buffer holds none.
std::string text_of(const SecretBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

class PasswordFile : public ::testing::Test {
 protected:
  // The counter gives every call a fresh file name, so the cases in one test never overwrite each
  // other's file.
  fs::path file(const std::string& content, mode_t mode) {
    fs::path path = tree_.path() / ("password-" + std::to_string(++count_));
    write_file(path, content);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  TempTree tree_;
  int count_ = 0;
};

TEST_F(PasswordFile, TakesTheFirstLineOfAPrivateFile) {
  struct Case {
    std::string content;
    std::string password;
  };
  // Only the first line counts, and a CR before its LF is dropped. Inner and edge spaces are kept.
  // A password of exactly kMaxPasswordBytes bytes is accepted.
  for (const Case& c : {
           Case{"correct horse\n", "correct horse"},
           Case{"no newline", "no newline"},
           Case{"crlf\r\n", "crlf"},
           Case{"first\nsecond\n", "first"},
           Case{"  spaced  \n", "  spaced  "},  // used exactly as written, like the unlock screen
           Case{std::string(kMaxPasswordBytes, 'x') + "\r\n", std::string(kMaxPasswordBytes, 'x')},
       }) {
    auto password = read_password_file(file(c.content, 0600));
    ASSERT_TRUE(password) << password.error();
    EXPECT_EQ(text_of(*password), c.password);
  }
  // Owner read-only is private too.
  auto read_only = read_password_file(file("pw\n", 0400));
  ASSERT_TRUE(read_only) << read_only.error();
  EXPECT_EQ(text_of(*read_only), "pw");
}

TEST_F(PasswordFile, RefusesFilesOthersCanReachAndFilesWithoutAPassword) {
  struct Case {
    const char* why;
    std::string content;
    mode_t mode;
    std::string error_end;
  };
  const std::string open_to_others = " may be read or written by group or others (chmod 600 it)";
  // Any group or other bit, for reading or writing, is refused; 0602, where only others may write,
  // fails just like 0644. An empty file and a blank first line give the same error.
  // kMaxPasswordBytes + 1 bytes is refused with a message that names 1024 bytes.
  for (const Case& c : {
           Case{"world-readable", "Tr0ub4dor\n", 0644, open_to_others},
           Case{"group-readable", "Tr0ub4dor\n", 0640, open_to_others},
           Case{"others may write", "Tr0ub4dor\n", 0602, open_to_others},
           Case{"group may write", "Tr0ub4dor\n", 0620, open_to_others},
           Case{"empty", "", 0600, " holds no password on its first line"},
           Case{"blank first line", "\nsecond\n", 0600, " holds no password on its first line"},
           Case{"too long", std::string(kMaxPasswordBytes + 1, 'x') + "\n", 0600,
                ": the password is longer than 1024 bytes"},
       }) {
    fs::path path = file(c.content, c.mode);
    auto password = read_password_file(path);
    ASSERT_FALSE(password) << c.why;
    EXPECT_EQ(password.error(), "password file " + path.string() + c.error_end) << c.why;
    // The password itself never appears in the error.
    EXPECT_EQ(password.error().find("Tr0ub4dor"), std::string::npos) << c.why;
  }
}

TEST_F(PasswordFile, RefusesWhatIsNotARegularFile) {
  fs::path dir = tree_.path() / "dir";
  // The directory and the FIFO below are given private modes, so the only thing that can fail them
  // is their type.
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  fs::path fifo = tree_.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {dir, fifo}) {
    // A FIFO must be refused at once, not wait for a writer.
    auto password = read_password_file(path);
    ASSERT_FALSE(password) << path;
    EXPECT_EQ(password.error(), "password file " + path.string() + " is not a regular file");
  }
  // A missing file fails when it is opened, and the error carries the system's error text.
  fs::path missing = tree_.path() / "missing";
  auto password = read_password_file(missing);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error(),
            "cannot open password file " + missing.string() + ": No such file or directory");
}

TEST_F(PasswordFile, RefusesAFileOfAnotherUser) {
  // chown to another user works only for root, so the test is skipped for any other user.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  // The mode is private, so ownership alone decides this refusal.
  fs::path path = file("pw\n", 0600);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  auto password = read_password_file(path);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error(),
            "password file " + path.string() + " is not owned by the user running this host");
}

}  // namespace
}  // namespace kelvoran::headless
