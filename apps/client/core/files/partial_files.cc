#include "files/partial_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include "base/hex.h"
#include "files/containment.h"
#include "files/file_descriptor.h"
#include "files/file_name.h"
#include "files/file_reading.h"
#include "files/path_text.h"
#include "files/private_files.h"

namespace kelvoran {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPartialIdBytes = 16;
constexpr const char* kPartSuffix = ".part";
constexpr const char* kMetaSuffix = ".meta";
// Numbered names tried before a finish gives up on a crowded folder.
constexpr unsigned kMaxNameNumber = 9999;

Error system_failure(const char* what, int error) {
  return fail(std::string(what) + " " + std::system_category().message(error));
}

int write_all_at(int fd, const unsigned char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Moves `from` to `to` unless something (a file, a link, anything) already has that name:
// answers 0, EEXIST or another errno value. Where the file system cannot rename without
// replacing, a hard link and an unlink do the same.
int rename_no_replace(const fs::path& from, const fs::path& to) {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

void sync_folder(const fs::path& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// The ID of a partial's file name, or "" for any other name.
std::string id_of_name(const std::string& name) {
  for (const char* suffix : {kPartSuffix, kMetaSuffix}) {
    std::string_view tail(suffix);
    if (name.size() > tail.size() && name.ends_with(tail)) {
      std::string id = name.substr(0, name.size() - tail.size());
      if (is_partial_id(id)) return id;
    }
  }
  return "";
}

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool is_partial_id(const std::string& text) {
  return text.size() == 2 * kPartialIdBytes && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

fs::path PartialFiles::part_path(const std::string& id) const { return dir_ / (id + kPartSuffix); }
fs::path PartialFiles::meta_path(const std::string& id) const { return dir_ / (id + kMetaSuffix); }

Status PartialFiles::ensure_dir() const {
  if (Status s = create_private_dir(dir_); !s) {
    return fail("failed to create partial folder: " + s.error());
  }
  // Never a link: what is written here must stay in the downloads directory.
  struct stat info {};
  if (::lstat(dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("failed to create partial folder: not a directory");
  }
  return ok_status();
}

Result<PartialInfo> PartialFiles::open(uint64_t size, const json& meta) {
  if (Status s = ensure_dir(); !s) return std::move(s).take_error();
  struct statvfs space {};
  if (::statvfs(dir_.c_str(), &space) != 0)
    return system_failure("failed to read free space:", errno);
  uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  if (free < size) {
    return fail("not enough disk space: " + std::to_string(size) + " bytes needed, " +
                std::to_string(free) + " free");
  }

  ensure_sodium();
  unsigned char random[kPartialIdBytes];
  randombytes_buf(random, sizeof random);
  std::string id = to_hex(ByteView(random, sizeof random));
  PartialLocks::Guard guard = locks_.lock(id);

  json record;
  record["size"] = size;
  record["meta"] = meta;
  std::string text = record.dump();
  FileDescriptor meta_file(::open(meta_path(id).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  kPrivateFileMode));
  if (!meta_file.valid()) return system_failure("failed to create partial file:", errno);
  if (int error = write_all_at(meta_file.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size(), 0);
      error != 0) {
    remove(id);
    return system_failure("failed to write:", error);
  }
  FileDescriptor part_file(::open(part_path(id).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  kPrivateFileMode));
  if (!part_file.valid()) {
    int error = errno;
    remove(id);
    return system_failure("failed to create partial file:", error);
  }
  return PartialInfo{id, 0, size, meta};
}

Result<PartialInfo> PartialFiles::load(const std::string& id) const {
  auto unknown = [&] { return fail("no partial file " + id); };
  struct stat part {};
  if (::lstat(part_path(id).c_str(), &part) != 0 || !S_ISREG(part.st_mode)) return unknown();
  FileDescriptor meta_file(::open(meta_path(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!meta_file.valid()) return unknown();
  // The record is the caller's description plus a little framing.
  std::string text(kMaxPartialMetaBytes + 256, '\0');
  auto got =
      read_fully_at(meta_file.get(), reinterpret_cast<unsigned char*>(text.data()), text.size(), 0);
  if (!got || *got == text.size()) return unknown();
  text.resize(*got);
  json record = json::parse(text, nullptr, false);
  if (!record.is_object() || !record.contains("meta")) return unknown();
  auto size = record.find("size");
  if (size == record.end() || !size->is_number_unsigned()) return unknown();
  PartialInfo info{id, static_cast<uint64_t>(part.st_size), size->get<uint64_t>(), record["meta"]};
  if (info.size == 0 || info.size > kMaxPartialFileBytes || info.length > info.size) {
    return unknown();
  }
  return info;
}

void PartialFiles::remove(const std::string& id) const {
  ::unlink(part_path(id).c_str());
  ::unlink(meta_path(id).c_str());
}

Result<uint64_t> PartialFiles::append(const std::string& id, uint64_t offset,
                                      const std::vector<Bytes>& pieces) {
  PartialLocks::Guard guard = locks_.lock(id);
  auto info = load(id);
  if (!info) return std::move(info).take_error();
  if (offset > info->length) {
    return fail("offset " + std::to_string(offset) + " is past the partial file's length " +
                std::to_string(info->length));
  }
  uint64_t total = 0;
  for (const Bytes& piece : pieces) total += piece.size();
  if (total > info->size - offset) {
    return fail("data would end at " + std::to_string(offset + total) + ", past the file's size " +
                std::to_string(info->size));
  }
  FileDescriptor file(::open(part_path(id).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return system_failure("failed to open file:", errno);
  if (offset < info->length && ::ftruncate(file.get(), static_cast<off_t>(offset)) != 0) {
    return system_failure("failed to write:", errno);
  }
  uint64_t at = offset;
  for (const Bytes& piece : pieces) {
    if (int error = write_all_at(file.get(), piece.data(), piece.size(), at); error != 0) {
      // All of this call or none of it: the caller resends from `offset`.
      (void)::ftruncate(file.get(), static_cast<off_t>(offset));
      return system_failure("failed to write:", error);
    }
    at += piece.size();
  }
  return at;
}

Result<FinishedFile> PartialFiles::finish(const std::string& id, const DownloadTarget& target,
                                          const std::string& expected_sha256) {
  PartialLocks::Guard guard = locks_.lock(id);
  auto info = load(id);
  if (!info) return std::move(info).take_error();
  if (info->length != info->size) {
    return fail("partial file is incomplete: " + std::to_string(info->length) + " of " +
                std::to_string(info->size) + " bytes");
  }
  std::error_code error;
  fs::path real_dir = fs::canonical(dir_, error);
  if (!error && (target.folder == real_dir || is_strictly_inside(real_dir, target.folder))) {
    return fail("path escapes allowed directory: " +
                utf8_lossy((target.folder / target.name).string()));
  }

  FileDescriptor file(::open(part_path(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return system_failure("failed to open file:", errno);
  auto sha256 = sha256_of(file.get());
  if (!sha256) return std::move(sha256).take_error();
  if (!expected_sha256.empty() && lower_case(expected_sha256) != *sha256) {
    remove(id);
    return fail("hash mismatch");
  }
  // Saved files get the user's usual mode whatever umask this process runs with.
  if (::fchmod(file.get(), user_file_mode()) != 0) {
    return system_failure("failed to set file mode:", errno);
  }
  if (::fsync(file.get()) != 0) return system_failure("failed to sync file:", errno);
  file.reset();

  for (unsigned number = 0; number <= kMaxNameNumber; ++number) {
    std::string name = number == 0 ? target.name : numbered_file_name(target.name, number);
    fs::path destination = target.folder / name;
    int move_error = rename_no_replace(part_path(id), destination);
    if (move_error == EEXIST) continue;
    if (move_error != 0) return system_failure("failed to move file:", move_error);
    ::unlink(meta_path(id).c_str());
    sync_folder(target.folder);
    return FinishedFile{destination, *sha256};
  }
  return fail("no free name for " + target.name);
}

Status PartialFiles::discard(const std::string& id) {
  PartialLocks::Guard guard = locks_.lock(id);
  struct stat info {};
  if (::lstat(part_path(id).c_str(), &info) != 0 && ::lstat(meta_path(id).c_str(), &info) != 0) {
    return fail("no partial file " + id);
  }
  remove(id);
  return ok_status();
}

Result<std::vector<PartialInfo>> PartialFiles::list(int64_t now) {
  std::set<std::string> ids;
  {
    struct DirCloser {
      void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(dir_.c_str()));
    if (!dir) {
      if (errno == ENOENT) return std::vector<PartialInfo>{};
      return system_failure("failed to read directory:", errno);
    }
    while (dirent* entry = ::readdir(dir.get())) {
      std::string id = id_of_name(entry->d_name);
      if (!id.empty()) ids.insert(id);
    }
  }
  std::vector<PartialInfo> partials;
  for (const std::string& id : ids) {
    PartialLocks::Guard guard = locks_.lock(id);
    auto info = load(id);
    struct stat part {};
    bool stale = ::lstat(part_path(id).c_str(), &part) == 0 &&
                 now - static_cast<int64_t>(part.st_mtime) > kPartialMaxAgeSeconds;
    if (!info || stale) {
      remove(id);
      continue;
    }
    partials.push_back(std::move(*info));
  }
  return partials;
}

}  // namespace kelvoran
