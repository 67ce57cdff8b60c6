#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "browser_process.h"

namespace kelvoran::headless {

// The browser profile's folder inside the data directory. Its local storage keeps the page's
// device ID, so the mailbox stays the same device across restarts.
inline constexpr const char* kMailboxProfileDir = "mailbox-browser";

// The launch of a headless browser on `page_url` with its profile under `data_dir`: creates
// the profile folder private (0700), or makes an existing one private. `as_root` adds
// --no-sandbox, which a browser run by root requires.
Result<BrowserLaunch> mailbox_browser_launch(const std::filesystem::path& program,
                                             const std::filesystem::path& data_dir,
                                             std::string page_url, bool as_root);

}  // namespace kelvoran::headless
