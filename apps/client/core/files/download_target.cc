#include "files/download_target.h"

#include <optional>
#include <system_error>

#include "files/containment.h"
#include "files/desktop_dir.h"
#include "files/file_name.h"
#include "files/path_access.h"
#include "files/path_text.h"

namespace kelvoran {
namespace fs = std::filesystem;
namespace {

bool inside_or_at(const fs::path& base, const fs::path& target) {
  return target == base || is_strictly_inside(base, target);
}

Error escapes(const fs::path& resolved) {
  return fail("path escapes allowed directory: " + utf8_lossy(resolved.string()));
}

}  // namespace

Result<DownloadTarget> prepare_download_target(const std::string& path_text) {
  if (Status s = check_path_text(path_text); !s) return std::move(s).take_error();
  std::string trimmed = path_text;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  fs::path path(trimmed);
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail("path has no file name");
  fs::path parent = path.parent_path();
  if (parent.empty()) return fail("path has no parent directory");

  std::optional<fs::path> base = desktop_dir();
  if (!base) return fail("could not determine desktop directory");
  std::error_code error;
  fs::path real_base = fs::canonical(*base, error);
  if (error) return fail("failed to canonicalize base dir: " + error.message());

  // The path comes from the page: check where its folder would be before making any of it.
  std::optional<fs::path> planned = resolve_path(parent);
  if (!planned) return fail("path has no parent directory");
  if (!inside_or_at(real_base, *planned)) return escapes(*planned / name);

  fs::create_directories(parent, error);
  if (error) return fail("failed to create dirs: " + error.message());
  fs::path folder = fs::canonical(parent, error);
  if (error) return fail("failed to canonicalize parent: " + error.message());
  // A link swapped in meanwhile is caught here.
  if (!inside_or_at(real_base, folder)) return escapes(folder / name);
  return DownloadTarget{folder, safe_file_name(name.string())};
}

}  // namespace kelvoran
