/*
 * Unpacks a gzip-compressed ustar archive into a staging folder in two passes over the same
 * descriptor. read_entries decodes each 512-byte header with field, octal_field and
 * checksum_matches, and turns its name into a normalised relative path. It checks that path
 * against the PackageLayout, against earlier entries and against the size limits, then skips the
 * body, so any refusal comes before anything is written. extract_package then reads the stream
 * again through a fresh GzipReader and pairs each non-empty header with the listed Entry in order.
 * It creates parent folders with make_parents and make_folder and copies file bodies with
 * write_file, setting every mode itself.
 */
#include "package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "gzip_reader.h"

namespace kelvoran::updater {
namespace {

// The tar record size: headers and bodies both occupy whole 512-byte blocks.
constexpr size_t kBlock = 512;
// Bodies are skipped and copied through one heap buffer of this size, 64 KiB, rather than read
// whole.
constexpr size_t kCopyPiece = 64 * 1024;
using Block = std::array<unsigned char, kBlock>;

enum class EntryKind { kFile, kFolder };

// One accepted header from the first pass; its kind and size decide what the second pass creates
// and how much it copies.
struct Entry {
  std::string path;  // normalised: components joined by "/", no "." or empty ones
  EntryKind kind;
  // Body length in bytes; always 0 for folders.
  uint64_t size;
};

// A text field of the header stops at the first NUL or after `length` bytes, because a field that
// fills its full width has no terminator.
std::string_view field(const Block& block, size_t offset, size_t length) {
  const char* start = reinterpret_cast<const char*>(block.data()) + offset;
  return std::string_view(start, strnlen(start, length));
}

// An octal number field (NUL or space terminated); base-256 forms are not accepted.
std::optional<uint64_t> octal_field(const Block& block, size_t offset, size_t length) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < length && block[offset + i] == ' ') ++i;
  size_t digits = 0;
  for (; i < length; ++i) {
    const unsigned char c = block[offset + i];
    if (c == 0 || c == ' ') break;
    // At most 21 octal digits are taken, so the value stays below 8^21 = 2^63 and the multiply
    // cannot overflow; any character other than 0 to 7 refuses the field.
    if (c < '0' || c > '7' || digits == 21) return std::nullopt;
    value = value * 8 + (c - '0');
    ++digits;
  }
  // A field of only spaces or NULs is refused rather than read as 0.
  if (digits == 0) return std::nullopt;
  return value;
}

// The archive ends at the first all-zero header; a second zero block, if present, is never read.
bool is_zero_block(const Block& block) {
  return std::all_of(block.begin(), block.end(), [](unsigned char c) { return c == 0; });
}

// The stored checksum is the sum of all 512 header bytes with its own 8-byte field at offset 148
// counted as spaces: that field always contributes 8 * 32 = 256.
bool checksum_matches(const Block& block) {
  auto recorded = octal_field(block, 148, 8);
  if (!recorded) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum == *recorded;
}

// Rounds up to a whole number of blocks: 1000 gives 1024, 512 stays 512, 0 stays 0.
uint64_t padded(uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

bool usable_component(std::string_view part) {
  if (part.empty() || part.size() > 255) return false;
  // Refuses names that end in the suffix package_install gives set-aside files or that start with
  // its install record's prefix, so a package cannot supply either.
  if (part.ends_with(".previous") || part.starts_with(".kelvoran-")) return false;
  return std::none_of(part.begin(), part.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters, DEL and backslashes are refused in any component.
    return u < 0x20 || u == 0x7f || c == '\\';
  });
}

// The entry's path with "." components dropped, or the refusal.
Result<std::string> normalised_path(std::string_view name) {
  // An absolute name is refused outright; everything after this is relative.
  if (name.starts_with('/')) return fail("package entry leaves the staging folder");
  std::string path;
  size_t start = 0;
  // `<=` lets the last component, which has no trailing slash, be taken: for "./extensions//a/"
  // the parts are ".", "extensions", "", "a", "", giving "extensions/a".
  while (start <= name.size()) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail("package entry leaves the staging folder");
    if (!usable_component(part)) return fail("package entry has an unusable name");
    if (!path.empty()) path += '/';
    path += part;
  }
  // A name made only of "." and slashes yields an empty path, which the caller treats as the
  // archive's root folder.
  return path;
}

// Reads every header and skips every body: the list of entries, or the first refusal.
Result<std::vector<Entry>> read_entries(int fd, const PackageLayout& layout) {
  GzipReader reader(fd);
  std::vector<Entry> entries;
  // Every path accepted so far, plus every folder implied above it, so later headers can be
  // checked for repeats and for a file standing where a folder is needed.
  std::map<std::string, EntryKind> seen;
  // Running total of declared body sizes, checked against max_unpacked_bytes.
  uint64_t unpacked = 0;
  Block block{};
  auto skip_piece = std::make_unique<unsigned char[]>(kCopyPiece);
  while (true) {
    if (Status read = reader.read_exact(block.data(), kBlock); !read) {
      return std::move(read).take_error();
    }
    if (is_zero_block(block)) break;  // end of archive
    // Both the checksum and the "ustar" magic at offset 257 must hold; tar formats without the
    // magic are refused.
    if (!checksum_matches(block) || field(block, 257, 5) != "ustar") {
      return fail("package archive is damaged");
    }
    std::string name(field(block, 0, 100));
    // ustar splits long names: a non-empty 155-byte prefix at offset 345 goes in front of the
    // 100-byte name, joined by a slash.
    if (std::string_view prefix = field(block, 345, 155); !prefix.empty()) {
      name = std::string(prefix) + "/" + name;
    }
    const char type = static_cast<char>(block[156]);
    EntryKind kind;
    // '0' and a NUL type byte mean a regular file; links, devices and every other type are
    // refused.
    if (type == '0' || type == '\0') {
      kind = EntryKind::kFile;
    } else if (type == '5') {
      kind = EntryKind::kFolder;
    } else {
      return fail("package entry is not a regular file or folder");
    }
    auto size = octal_field(block, 124, 12);
    if (!size) return fail("package archive is damaged");
    // A folder's size field is ignored and no body is skipped for it; the second pass relies on
    // the same rule.
    if (kind == EntryKind::kFolder) size = 0;

    auto path = normalised_path(name);
    if (!path) return std::move(path).take_error();
    // An empty path is allowed only for a folder, the archive's "." entry, which is neither listed
    // nor checked further.
    if (path->empty() && kind == EntryKind::kFile) {
      return fail("package entry has an unusable name");
    }
    if (!path->empty()) {
      const std::string top = path->substr(0, path->find('/'));
      // The executable is the one file allowed at the top; every other entry must sit in the
      // extensions folder or be that folder itself, e.g. "extensions/x.so" passes and "lib/x.so"
      // is refused.
      const bool is_executable = *path == layout.executable_name && kind == EntryKind::kFile;
      if (!is_executable && top != kExtensionsDir) {
        return fail("package entry is not part of an installation");
      }
      // The extensions folder itself may not be a file.
      if (*path == kExtensionsDir && kind != EntryKind::kFolder) {
        return fail("package entry is not part of an installation");
      }
      // Every folder above the entry is a folder, never a file of the archive.
      for (size_t slash = path->find('/'); slash != std::string::npos;
           slash = path->find('/', slash + 1)) {
        // For "extensions/a/b" this checks "extensions" and "extensions/a"; an earlier file at
        // either is refused, and each is then recorded as a folder.
        auto parent = seen.find(path->substr(0, slash));
        if (parent != seen.end() && parent->second != EntryKind::kFolder) {
          return fail("package repeats an entry");
        }
        seen.emplace(path->substr(0, slash), EntryKind::kFolder);
      }
      // A folder may repeat, so a folder header after files inside it passes; a second file, or a
      // file and a folder at one path in either order, is refused.
      auto [at, added] = seen.emplace(*path, kind);
      if (!added && (kind == EntryKind::kFile || at->second == EntryKind::kFile)) {
        return fail("package repeats an entry");
      }
      // Checked before the push, so at most max_entries entries are listed.
      if (entries.size() == layout.max_entries) return fail("package holds too many entries");
      unpacked += *size;
      // The single size is checked too; with the default 1 GiB limit the running sum, at most the
      // limit before each add, cannot wrap, and the message shows that limit as 1024 MiB.
      if (*size > layout.max_unpacked_bytes || unpacked > layout.max_unpacked_bytes) {
        return fail("package unpacks to more than " +
                    std::to_string(layout.max_unpacked_bytes >> 20) + " MiB");
      }
      entries.push_back(Entry{*path, kind, *size});
    }
    // Bodies are read and discarded in pieces of at most 64 KiB, padding included, so the next
    // read starts on a header.
    for (uint64_t left = padded(*size); left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kCopyPiece));
      if (Status read = reader.read_exact(skip_piece.get(), piece); !read) {
        return std::move(read).take_error();
      }
      left -= piece;
    }
  }
  // The executable must appear as a file; seen holds it only if it passed the checks above.
  auto executable = seen.find(layout.executable_name);
  if (executable == seen.end() || executable->second != EntryKind::kFile) {
    return fail("package holds no executable");
  }
  return entries;
}

// Reads errno for the failing call, so it must be called before anything else can change errno.
Error write_error(const std::string& what) {
  return fail("cannot write the staging folder: " + what + ": " + std::strerror(errno));
}

Status make_folder(const std::filesystem::path& path) {
  // An existing entry is accepted only if lstat shows a real folder, so a symlink or file at the
  // path is refused rather than followed.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return write_error("mkdir");
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return write_error("mkdir");
  ::chmod(path.c_str(), 0755);
  return ok_status();
}

// Creates each ancestor of `path` under staging in order, e.g. "extensions/a/b" makes "extensions"
// then "extensions/a"; a top-level path makes none.
Status make_parents(const std::filesystem::path& staging, const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (Status made = make_folder(staging / path.substr(0, slash)); !made) return made;
  }
  return ok_status();
}

Status write_file(GzipReader& reader, const std::filesystem::path& target, uint64_t size,
                  mode_t mode, unsigned char* piece) {
  // O_EXCL and O_NOFOLLOW refuse a target that already exists or is a symlink, so nothing is
  // written through a link; mode 0600 holds until the fchmod below.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return write_error("open");
  Status written = ok_status();
  // Reads the padded body so the stream stays aligned but writes only `size` bytes: for size
  // 70000, padded to 70144, the first 65536-byte chunk is written whole and only 4464 of the
  // 4608-byte second chunk.
  for (uint64_t left = padded(size), data_left = size; left > 0 && written;) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kCopyPiece));
    if (Status read = reader.read_exact(piece, chunk); !read) {
      written = std::move(read).take_error();
      break;
    }
    left -= chunk;
    size_t keep = static_cast<size_t>(std::min<uint64_t>(data_left, chunk));
    data_left -= keep;
    for (size_t at = 0; at < keep;) {
      // A short write continues from `at` and EINTR retries; a zero or other negative result fails
      // the file.
      ssize_t n = ::write(fd, piece + at, keep - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = write_error("write");
        break;
      }
      at += static_cast<size_t>(n);
    }
  }
  // The process's umask may be private; the installation's modes are fixed here.
  if (written && ::fchmod(fd, mode) != 0) written = write_error("chmod");
  // The file's data is flushed before close, and a failed fsync fails the extraction.
  if (written && ::fsync(fd) != 0) written = write_error("fsync");
  ::close(fd);
  return written;
}

}  // namespace

Status extract_package(int fd, const std::filesystem::path& staging, const PackageLayout& layout) {
  // Nothing is created until every header has passed read_entries.
  auto entries = read_entries(fd, layout);
  if (!entries) return std::move(entries).take_error();

  // The second pass meets the same bytes, now known to be sound.
  GzipReader reader(fd);
  Block block{};
  auto piece = std::make_unique<unsigned char[]>(kCopyPiece);
  for (const Entry& entry : *entries) {
    // Headers of "." entries carry no data and were not listed; skip up to this entry's.
    while (true) {
      // A read failure here returns the reader's own error.
      if (Status read = reader.read_exact(block.data(), kBlock); !read) return read;
      std::string name(field(block, 0, 100));
      if (std::string_view prefix = field(block, 345, 155); !prefix.empty()) {
        name = std::string(prefix) + "/" + name;
      }
      auto path = normalised_path(name);
      // Only the skipped "." folders have empty paths and they carry no body, so the next
      // non-empty header is this entry's; its checks were done in the first pass and are not
      // repeated.
      if (path && !path->empty()) break;
    }
    if (Status made = make_parents(staging, entry.path); !made) return made;
    const std::filesystem::path target = staging / entry.path;
    // Folders carry no body, so the reader is already at the next header.
    if (entry.kind == EntryKind::kFolder) {
      if (Status made = make_folder(target); !made) return made;
      continue;
    }
    // Modes come from the layout, not the header: 0755 for the executable and 0644 for every other
    // file.
    const mode_t mode = entry.path == layout.executable_name ? 0755 : 0644;
    if (Status written = write_file(reader, target, entry.size, mode, piece.get()); !written) {
      return written;
    }
  }
  return ok_status();
}

}  // namespace kelvoran::updater
