#include "files/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace kelvoran {
namespace fs = std::filesystem;
namespace {

// -1 until use_private_umask() records the user's umask.
std::atomic<int> g_user_umask{-1};

mode_t current_umask() {
  // umask() can only be read by setting it; put it straight back.
  mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

// Strips group and other bits; answers whether the mode had to change.
bool make_private(const fs::path& path, mode_t mode) {
  mode_t current = mode & 07777;
  mode_t wanted = current & ~static_cast<mode_t>(077);
  if (wanted == current) return false;
  return ::chmod(path.c_str(), wanted) == 0;
}

}  // namespace

Status create_private_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(error.message());
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(std::system_category().message(errno));
  if ((info.st_mode & 07777) != kPrivateDirMode && ::chmod(dir.c_str(), kPrivateDirMode) != 0) {
    return fail(std::system_category().message(errno));
  }
  return ok_status();
}

int tighten_private_tree(const fs::path& dir) {
  int changed = 0;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) == 0 && make_private(dir, info.st_mode)) ++changed;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    if (make_private(it->path(), info.st_mode)) ++changed;
  }
  return changed;
}

Status create_private_file(const fs::path& path) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return ok_status();
    return fail(std::system_category().message(errno));
  }
  // The umask may have taken bits away, never added any: 0600 or less.
  ::close(fd);
  return ok_status();
}

void use_private_umask() {
  mode_t user = ::umask(077);
  int expected = -1;
  g_user_umask.compare_exchange_strong(expected, static_cast<int>(user));
}

mode_t user_file_mode() {
  int recorded = g_user_umask.load();
  mode_t mask = recorded >= 0 ? static_cast<mode_t>(recorded) : current_umask();
  return 0666 & ~mask;
}

}  // namespace kelvoran
