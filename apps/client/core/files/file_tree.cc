#include "files/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "base/utf8.h"

namespace kelvoran {
namespace fs = std::filesystem;
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens the folder `name` inside `parent_fd` without following a link at that name.
DirHandle open_child_dir(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return DirHandle(dir);
}

bool is_utf8(const std::string& name) {
  return !utf8_error(ByteView(reinterpret_cast<const unsigned char*>(name.data()), name.size()));
}

class TreeWalk {
 public:
  TreeWalk(const fs::path& root, uint64_t max_files) : root_(root), max_files_(max_files) {}

  // Visits one folder's entries in name order, entering each folder as it comes.
  void visit(DIR* dir, const std::string& prefix, int depth) {
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      std::string name = entry->d_name;
      if (name.empty() || name.front() == '.' || !is_utf8(name)) continue;
      names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (full_) return;
      struct stat info {};
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string rel_path = prefix + name;
      if (S_ISREG(info.st_mode)) {
        if (tree_.files.size() >= max_files_) {
          full_ = tree_.truncated = true;
          return;
        }
        tree_.files.push_back(
            {rel_path, (root_ / rel_path).string(), static_cast<uint64_t>(info.st_size)});
      } else if (S_ISDIR(info.st_mode)) {
        if (depth >= kMaxTreeDepth) {
          tree_.truncated = true;
          continue;
        }
        if (DirHandle child = open_child_dir(::dirfd(dir), name.c_str())) {
          visit(child.get(), rel_path + "/", depth + 1);
        }
      }
    }
  }

  FileTree take() && {
    std::sort(tree_.files.begin(), tree_.files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.rel_path < b.rel_path; });
    return std::move(tree_);
  }

 private:
  const fs::path& root_;
  uint64_t max_files_;
  bool full_ = false;  // max_files_ reached: the walk stops
  FileTree tree_;
};

}  // namespace

Result<FileTree> list_tree(const fs::path& root, uint64_t max_files) {
  DirHandle dir(::opendir(root.c_str()));
  if (!dir) {
    return fail(std::string("failed to read directory: ") + std::system_category().message(errno));
  }
  TreeWalk walk(root, max_files);
  walk.visit(dir.get(), "", 0);
  return std::move(walk).take();
}

}  // namespace kelvoran
