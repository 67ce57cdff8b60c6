#include "password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelvoran::headless {
namespace {

// Closes the descriptor when it leaves scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<SecretBuffer> read_password_file(const std::filesystem::path& path) {
  const std::string name = "password file " + path.string();
  // Non-blocking, so that a FIFO in its place is refused instead of waiting for a writer;
  // every check below is made on the opened file itself, never on the name again.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return fail("cannot open " + name + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(file.get(), &info) != 0) {
    return fail("cannot read " + name + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return fail(name + " is not a regular file");
  if (info.st_uid != geteuid()) return fail(name + " is not owned by the user running this host");
  if ((info.st_mode & 077) != 0) {
    return fail(name + " may be read or written by group or others (chmod 600 it)");
  }

  // Room for the longest password, its "\r\n" and one byte more, so that an over-long first
  // line is told apart from one that fits exactly.
  SecretBuffer buffer(kMaxPasswordBytes + 3);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t got = read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("cannot read " + name + ": " + std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  const unsigned char* begin = buffer.data();
  const auto* newline = static_cast<const unsigned char*>(std::memchr(begin, '\n', filled));
  std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - begin) : filled;
  if (length > 0 && begin[length - 1] == '\r') --length;
  if (length > kMaxPasswordBytes) {
    return fail(name + ": the password is longer than " + std::to_string(kMaxPasswordBytes) +
                " bytes");
  }
  if (length == 0) return fail(name + " holds no password on its first line");
  buffer.truncate(length);
  return buffer;
}

}  // namespace kelvoran::headless
