#include "mailbox_browser.h"

#include <system_error>
#include <utility>

namespace kelvoran::headless {

Result<BrowserLaunch> mailbox_browser_launch(const std::filesystem::path& program,
                                             const std::filesystem::path& data_dir,
                                             std::string page_url, bool as_root) {
  namespace fs = std::filesystem;
  const fs::path profile = data_dir / kMailboxProfileDir;
  std::error_code error;
  fs::create_directories(profile, error);
  fs::file_status status;
  if (!error) status = fs::symlink_status(profile, error);
  if (!error && !fs::is_directory(status)) {
    return fail("browser profile " + profile.string() + " is not a directory");
  }
  if (!error) fs::permissions(profile, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error)
    return fail("cannot prepare browser profile " + profile.string() + ": " + error.message());

  BrowserLaunch launch;
  launch.program = program;
  launch.arguments = {"--headless=new", "--no-first-run", "--no-default-browser-check",
                      "--remote-debugging-pipe", "--user-data-dir=" + profile.string()};
  if (as_root) launch.arguments.push_back("--no-sandbox");
  launch.page_url = std::move(page_url);
  return launch;
}

}  // namespace kelvoran::headless
