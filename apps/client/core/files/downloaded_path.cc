#include "files/downloaded_path.h"

#include <system_error>

#include "files/containment.h"
#include "files/desktop_dir.h"
#include "files/path_access.h"

namespace kelvoran {
namespace fs = std::filesystem;

Result<fs::path> downloaded_path(const std::string& text) {
  if (Status s = check_path_text(text); !s) return std::move(s).take_error();
  std::optional<fs::path> downloads = desktop_dir();
  if (!downloads) return fail("could not determine desktop directory");
  std::error_code error;
  const fs::path base = fs::canonical(*downloads, error);
  if (error || text.empty()) return fail(kOutsideDownloadsPrefix + text);
  // canonical() fails for a missing path, so only something that exists passes.
  const fs::path target = fs::canonical(fs::path(text), error);
  if (error || !is_strictly_inside(base, target)) return fail(kOutsideDownloadsPrefix + text);
  return target;
}

}  // namespace kelvoran
