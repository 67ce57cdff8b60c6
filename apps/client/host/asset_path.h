#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kelvoran::host {

// The local file that asset://localhost/<path> may serve, where `url_path` is the URL's
// decoded path. Only image files of the kinds the interface previews, lying strictly
// inside the downloads (desktop) directory once symbolic links are resolved, are served;
// the error text says why anything else is refused (for the log, never for the page).
Result<std::filesystem::path> resolve_asset_file(
    std::string_view url_path, const std::optional<std::filesystem::path>& downloads_dir);

// True for the file names the interface previews inline (".png", ".jpg", ".jpeg", ".gif",
// ".webp", ".bmp", in any case).
bool is_preview_image_name(const std::filesystem::path& path);

}  // namespace kelvoran::host
