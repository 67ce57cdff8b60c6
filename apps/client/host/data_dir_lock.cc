#include "data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/private_files.h"

namespace kelvoran::host {

Result<DataDirLock> DataDirLock::acquire(const std::filesystem::path& dir) {
  if (Status created = create_private_dir(dir); !created) {
    return fail("failed to create data dir: " + created.error());
  }
  const std::filesystem::path path = dir / kDataDirLockFile;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot lock the data directory: " + std::string(std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return fail("the data directory " + dir.string() +
                  " is in use by another kelvoran; set KELVORAN_DATA_DIR to run another "
                  "instance on a directory of its own");
    }
    return fail("cannot lock the data directory: " + std::string(std::strerror(error)));
  }
  return DataDirLock(fd);
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelvoran::host
