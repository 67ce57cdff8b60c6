#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kelvoran {

// The file a preview request names: its name, for the refusal texts, and the path inside the
// downloads directory it resolves to (links followed).
struct PreviewRequest {
  std::string name;
  std::filesystem::path file;
};

// "no preview for {name}: {reason}".
std::string preview_refusal(const std::string& name, const std::string& reason);

// Checks the path text (a NUL is refused as such) and that it lies inside the downloads
// directory; the refusal of the latter is already in the preview's words.
Result<PreviewRequest> preview_request(const std::string& path);

}  // namespace kelvoran
