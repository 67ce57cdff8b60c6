#include "files/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/hex.h"
#include "base/secret.h"
#include "files/containment.h"
#include "files/desktop_dir.h"
#include "files/path_access.h"
#include "files/path_text.h"
#include "files/private_files.h"

namespace kelvoran {
namespace fs = std::filesystem;
namespace {

// "{what} {system error text}": the form of every failure of these commands.
Error system_failure(const char* what, int error) {
  return fail(std::string(what) + " " + std::system_category().message(error));
}
Error system_failure(const char* what, const std::error_code& error) {
  return fail(std::string(what) + " " + error.message());
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Path text the way the bridge names things: trailing separators do not make a new
// component, so "a/b/" has the parent "a" and the file name "b".
fs::path without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// The parent of a path; none for the empty path and for the root. A bare file name has
// the empty parent.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

std::optional<fs::path> file_name_of(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

fs::path canonical_or_error(const fs::path& path, std::error_code& error) {
  if (path.empty()) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  return fs::canonical(path, error);
}

std::string join_listing_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Writes all of `data` to `fd`, retrying short writes. Returns 0 or the errno value.
int write_all(int fd, const std::vector<unsigned char>& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Creates a new hidden temporary file in the target's directory, ".{name}.{12 random hex
// digits}.tmp", retrying on a name that exists. Returns the descriptor (or -1 with errno
// set) and the name in `temp`.
int create_temp_beside(const fs::path& target, fs::path& temp) {
  ensure_sodium();
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    randombytes_buf(random, sizeof random);
    temp = target.parent_path() / ("." + target.filename().string() + "." +
                                   to_hex(ByteView(random, sizeof random)) + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

json FileEntry::to_json() const {
  json entry;
  entry["name"] = name;
  entry["size"] = size;
  entry["is_dir"] = is_dir;
  entry["path"] = path;
  return entry;
}

Result<std::vector<FileEntry>> list_directory(const std::string& path, const fs::path& real) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(real.c_str()));
  if (!dir) return system_failure("failed to read directory:", errno);

  std::vector<FileEntry> entries;
  for (;;) {
    errno = 0;
    dirent* raw = readdir(dir.get());
    if (raw == nullptr) {
      if (errno != 0) return system_failure("failed to read entry:", errno);
      break;
    }
    std::string name = raw->d_name;
    if (name == "." || name == "..") continue;
    struct stat metadata {};
    if (fstatat(dirfd(dir.get()), raw->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return system_failure("failed to read metadata:", errno);
    }
    if (name.front() == '.') continue;
    entries.push_back(FileEntry{utf8_lossy(name), static_cast<uint64_t>(metadata.st_size),
                                S_ISDIR(metadata.st_mode),
                                utf8_lossy(join_listing_path(path, name))});
  }

  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const FileEntry& entry : entries) keys.push_back(lowercase_utf8(entry.name));
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return keys[a] < keys[b];  // char_traits<char> compares as unsigned bytes
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  return sorted;
}

Result<std::vector<unsigned char>> read_file_chunk(const std::string& path, uint64_t offset,
                                                   uint64_t length) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return system_failure("failed to open file:", errno);
  // An offset past what off_t holds becomes negative here, which lseek refuses.
  if (lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return system_failure("failed to seek:", errno);
  }
  std::vector<unsigned char> buffer(std::min(length, kMaxChunkBytes));
  if (buffer.empty()) return buffer;
  ssize_t n;
  do {
    n = ::read(file.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return system_failure("failed to read:", errno);
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

Result<std::string> downloads_dir() {
  auto dir = desktop_dir();
  if (!dir) return fail("could not determine desktop directory");
  return utf8_lossy(dir->string());
}

Status save_file(const std::string& path_text, const std::vector<unsigned char>& data) {
  if (Status s = check_path_text(path_text); !s) return s;
  fs::path path = without_trailing_separators(path_text);
  std::optional<fs::path> parent = parent_of(path);
  std::error_code error;
  std::optional<fs::path> base = desktop_dir();
  if (!base) return fail("could not determine desktop directory");

  if (parent && !parent->empty()) {
    // Missing parents are created only inside the desktop: the path comes from the page,
    // and creating folders first and checking afterwards would let it make folders
    // anywhere this process may write.
    fs::path planned = fs::weakly_canonical(*parent, error);
    fs::path planned_base = error ? fs::path() : fs::weakly_canonical(*base, error);
    if (!error && !fs::exists(*parent) && planned != planned_base &&
        !is_strictly_inside(planned_base, planned)) {
      std::optional<fs::path> name = file_name_of(path);
      return fail("path escapes allowed directory: " +
                  utf8_lossy((name ? planned / *name : planned).string()));
    }
    error.clear();
    fs::create_directories(*parent, error);
    if (error) return system_failure("failed to create dirs:", error);
  }

  fs::path target;
  if (fs::exists(path, error)) {
    target = fs::canonical(path, error);
    if (error) return system_failure("failed to canonicalize path:", error);
  } else {
    if (!parent) return fail("path has no parent directory");
    fs::path resolved_parent = canonical_or_error(*parent, error);
    if (error) return system_failure("failed to canonicalize parent:", error);
    std::optional<fs::path> name = file_name_of(path);
    if (!name) return fail("path has no file name");
    target = resolved_parent / *name;
  }

  fs::path resolved_base = canonical_or_error(*base, error);
  if (error) return system_failure("failed to canonicalize base dir:", error);
  // Strictly inside: the base itself is no file to replace, and its temporary file would
  // land beside it, outside the base.
  if (!is_strictly_inside(resolved_base, target)) {
    return fail("path escapes allowed directory: " + utf8_lossy(target.string()));
  }

  fs::path temp;
  // O_EXCL with O_NOFOLLOW: the file is new, so neither a file of the user's nor a link
  // planted at the name can be written through.
  FileDescriptor file(create_temp_beside(target, temp));
  if (file.get() < 0) return system_failure("failed to create temp file:", errno);
  // Saved files get the user's usual mode whatever umask this process runs with.
  if (::fchmod(file.get(), user_file_mode()) != 0) {
    int mode_error = errno;
    file.close();
    ::unlink(temp.c_str());
    return system_failure("failed to set file mode:", mode_error);
  }
  if (int write_error = write_all(file.get(), data); write_error != 0) {
    file.close();
    ::unlink(temp.c_str());
    return system_failure("failed to write:", write_error);
  }
  if (::fsync(file.get()) != 0) {
    int sync_error = errno;
    file.close();
    ::unlink(temp.c_str());
    return system_failure("failed to sync file:", sync_error);
  }
  file.close();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int rename_error = errno;
    ::unlink(temp.c_str());
    return system_failure("failed to rename temp file:", rename_error);
  }
  return ok_status();
}

}  // namespace kelvoran
