// What the core's preview command and the desktop host's share: the checks of the request.
#include "commands/preview_request.h"

#include "files/downloaded_path.h"
#include "files/path_access.h"
#include "files/path_text.h"

namespace kelvoran {

std::string preview_refusal(const std::string& name, const std::string& reason) {
  return "no preview for " + name + ": " + reason;
}

Result<PreviewRequest> preview_request(const std::string& path) {
  if (Status s = check_path_text(path); !s) return std::move(s).take_error();
  std::string name = utf8_lossy(std::filesystem::path(path).filename().string());
  auto resolved = downloaded_path(path);
  if (!resolved) return fail(preview_refusal(name, "not in the downloads directory"));
  return PreviewRequest{std::move(name), std::move(*resolved)};
}

}  // namespace kelvoran
