#pragma once

#include <filesystem>

#include "base/result.h"

namespace kelvoran::host {

// Exclusive use of one data directory by one application process: a second process there
// would share the database, the identity and the web view's storage with the first (whose
// storage the engine then silently keeps in memory only), and both would register the same
// peer. The lock is the kernel's advisory lock on "kelvoran.lock" in the directory, so it
// goes with the process however that ends; the descriptor is not inherited by children.
class DataDirLock {
 public:
  // Creates `dir` (private) when missing and takes the lock without waiting. The error text
  // says when another process holds it.
  static Result<DataDirLock> acquire(const std::filesystem::path& dir);

  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

inline constexpr char kDataDirLockFile[] = "kelvoran.lock";

}  // namespace kelvoran::host
