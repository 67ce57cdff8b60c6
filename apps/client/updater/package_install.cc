/*
 * Moves a staged tree into an installation with undo, and clears the kept files at the next start.
 * install_staged refuses while an install record exists, lists staging with list_staged and checks
 * for folder and file clashes before touching anything. apply then creates folders, sets each
 * replaced file aside with the previous suffix, renames the staged file in and writes the record.
 * InstallJournal logs each step so roll_back can reverse them on failure. The record stays until
 * remove_previous_files deletes the files it names and then the record, which lets the next
 * install run.
 */
#include "package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kelvoran::updater {
namespace {

namespace fs = std::filesystem;

// Relative paths of the files the last install replaced, one per line.
constexpr char kInstallRecord[] = ".kelvoran-update-installed";
// The record is read for at most 1 MiB, counting each line's newline.
constexpr size_t kMaxRecordBytes = 1 << 20;

struct Staged {
  std::vector<std::string> folders;  // parents before children
  std::vector<std::string> files;
};

Result<Staged> list_staged(const fs::path& staging) {
  Staged staged;
  std::error_code error;
  // The error_code overloads keep filesystem failures as values; the loop stops at the first one.
  fs::recursive_directory_iterator walk(staging, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    const std::string relative = walk->path().lexically_relative(staging).generic_string();
    // symlink_status does not follow links, so a symlink in staging falls to the refusal below.
    const fs::file_status status = walk->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      staged.folders.push_back(relative);
    } else if (fs::is_regular_file(status)) {
      staged.files.push_back(relative);
    } else {
      return fail("cannot install: the staging folder holds something other than files");
    }
  }
  if (error) return fail("cannot install: cannot list the staging folder: " + error.message());
  // Sorting puts a folder before anything inside it, since a path sorts before every path it
  // prefixes; apply needs this when it creates folders in order.
  std::sort(staged.folders.begin(), staged.folders.end());
  std::sort(staged.files.begin(), staged.files.end());
  return staged;
}

Error os_error(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

// Uses lstat, so a symlink in the installation is seen as itself, not as its target.
bool exists(const fs::path& path, struct stat* info) { return ::lstat(path.c_str(), info) == 0; }

// A relative path from the record that stays inside the installation.
bool is_recorded_path(std::string_view line) {
  // Only relative lines without ".." or "." components are acted on, so a record cannot name a
  // file outside install_dir.
  if (line.empty() || line.starts_with('/')) return false;
  for (const auto& part : fs::path(line)) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

// Makes the renames in the installation folder durable; a failure to open or sync is ignored and
// does not fail the install.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What one install has changed so far, to be put back on failure.
class InstallJournal {
 public:
  explicit InstallJournal(const fs::path& install_dir) : install_dir_(install_dir) {}

  void created_folder(std::string path) { folders_.push_back(std::move(path)); }
  void set_aside(std::string path) { set_aside_.push_back(std::move(path)); }
  void placed(std::string path) { placed_.push_back(std::move(path)); }
  // The files set aside so far, which become the install record.
  const std::vector<std::string>& replaced() const { return set_aside_; }

  // Undoes every step, newest first.
  void roll_back() {
    // Placed files are removed first so each set-aside original can be renamed back to its freed
    // name; folders go last, children before parents, and rmdir leaves any that are not empty.
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
      ::unlink((install_dir_ / *it).c_str());
    }
    for (auto it = set_aside_.rbegin(); it != set_aside_.rend(); ++it) {
      const fs::path target = install_dir_ / *it;
      ::rename((target.string() + std::string(kPreviousSuffix)).c_str(), target.c_str());
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      ::rmdir((install_dir_ / *it).c_str());
    }
  }

 private:
  fs::path install_dir_;
  std::vector<std::string> folders_;
  std::vector<std::string> set_aside_;
  std::vector<std::string> placed_;
};

// Written to a .partial file and renamed over the record, so the record is either whole or absent;
// an empty list still produces a record, which blocks the next install until remove_previous_files
// runs.
Status write_record(const fs::path& install_dir, const std::vector<std::string>& replaced) {
  const fs::path record = install_dir / kInstallRecord;
  const fs::path partial = install_dir / (std::string(kInstallRecord) + ".partial");
  {
    std::ofstream out(partial, std::ios::trunc);
    for (const std::string& path : replaced) out << path << '\n';
    out.flush();
    // The stream's state after flush covers every write above.
    if (!out) return fail("cannot install: cannot record the install");
  }
  if (::rename(partial.c_str(), record.c_str()) != 0) {
    ::unlink(partial.c_str());
    return os_error("cannot install: cannot record the install");
  }
  return ok_status();
}

Status apply(const fs::path& staging, const fs::path& install_dir, const Staged& staged,
             const InstallStepHook& before_step, InstallJournal& journal) {
  for (const std::string& folder : staged.folders) {
    const fs::path target = install_dir / folder;
    struct stat info {};
    // Existing folders are left as they are and not journaled, so roll_back never removes them.
    if (exists(target, &info)) continue;  // checked to be a folder beforehand
    if (::mkdir(target.c_str(), 0755) != 0) return os_error("cannot install " + folder);
    journal.created_folder(folder);
  }
  for (const std::string& file : staged.files) {
    if (before_step) {
      if (Status go = before_step(file); !go) return go;
    }
    const fs::path target = install_dir / file;
    struct stat info {};
    if (exists(target, &info)) {
      // The old file stays beside the new one as "{name}.previous" until remove_previous_files.
      const std::string previous = target.string() + std::string(kPreviousSuffix);
      if (::rename(target.c_str(), previous.c_str()) != 0) {
        return os_error("cannot install " + file);
      }
      journal.set_aside(file);
    }
    // rename moves the staged file without copying, which is why staging must share the
    // installation's file system; if it fails, roll_back restores the set-aside original.
    if (::rename((staging / file).c_str(), target.c_str()) != 0) {
      return os_error("cannot install " + file);
    }
    journal.placed(file);
  }
  // The final hook call, with an empty path, lets a test fail the install after every file is in
  // place but before the record is written.
  if (before_step) {
    if (Status go = before_step(""); !go) return go;
  }
  return write_record(install_dir, journal.replaced());
}

}  // namespace

Status install_staged(const fs::path& staging, const fs::path& install_dir,
                      const InstallStepHook& before_step) {
  struct stat info {};
  // An existing record means the last install's files have not been cleared yet.
  if (exists(install_dir / kInstallRecord, &info)) {
    return fail("an installed update waits for a restart");
  }
  auto staged = list_staged(staging);
  if (!staged) return std::move(staged).take_error();

  // Everything that could be refused without touching the installation is refused first.
  for (const std::string& folder : staged->folders) {
    // A path that must be a folder but is a file or symlink here refuses the install; a missing
    // one is created later by apply.
    if (exists(install_dir / folder, &info) && !S_ISDIR(info.st_mode)) {
      return fail("cannot install: " + folder + " is not a folder in the installation");
    }
  }
  for (const std::string& file : staged->files) {
    if (exists(install_dir / file, &info) && S_ISDIR(info.st_mode)) {
      return fail("cannot install: " + file + " is a folder in the installation");
    }
  }

  InstallJournal journal(install_dir);
  if (Status applied = apply(staging, install_dir, *staged, before_step, journal); !applied) {
    // Reverses whatever apply completed, including when only write_record failed.
    journal.roll_back();
    return applied;
  }
  sync_folder(install_dir);
  return ok_status();
}

int remove_previous_files(const fs::path& install_dir) {
  const fs::path record = install_dir / kInstallRecord;
  std::ifstream in(record);
  // Without a record there is nothing to clear and 0 is returned; with one, the record is unlinked
  // after the loop whatever each removal did, which unblocks the next install.
  if (!in) return 0;
  int removed = 0;
  std::string line;
  size_t read = 0;
  // Stops at end of file or once 1 MiB has been read; the line that crosses the limit is not acted
  // on.
  while (std::getline(in, line) && (read += line.size() + 1) <= kMaxRecordBytes) {
    if (!is_recorded_path(line)) continue;
    const fs::path previous = install_dir / (line + std::string(kPreviousSuffix));
    struct stat info {};
    // Only a regular file is removed and counted; a missing, linked or other entry is skipped.
    if (exists(previous, &info) && S_ISREG(info.st_mode) && ::unlink(previous.c_str()) == 0) {
      ++removed;
    }
  }
  ::unlink(record.c_str());
  return removed;
}

}  // namespace kelvoran::updater
