#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran::headless {

// The largest request the bridge reads by default. A file saved in one call travels
// whole inside its request, base64-encoded: 64 MiB carries files of up to 48 MiB.
inline constexpr uint64_t kDefaultMaxRequestBytes = 64ull << 20;

struct HostOptions {
  std::filesystem::path data_dir;
  uint16_t port = 0;  // 0: an ephemeral port
  std::filesystem::path web_root;
  std::deque<json> dialog_answers;
  uint64_t max_request_bytes = kDefaultMaxRequestBytes;
  // The identity is unlocked with this file's password before serving (a mailbox device).
  std::optional<std::filesystem::path> password_file;
  // A browser kept running headless on the host's own page; requires password_file, since
  // nobody is there to type the password.
  std::optional<std::filesystem::path> browser;
  // A test's update server: an http URL on 127.0.0.1 or localhost, the base64 text of the
  // minisign public-key file that signs its releases, and the folder installs replace. All
  // three or none; without them the updater finds no update.
  std::optional<std::string> update_endpoint;
  std::string update_pubkey;
  std::filesystem::path update_install_dir;
  bool help = false;
};

inline constexpr const char* kUsage =
    "usage: kelvoran-headless --data-dir DIR [--port N] [--web-root DIR]\n"
    "                         [--dialog-answers JSON-ARRAY] [--max-request-bytes N]\n"
    "                         [--password-file FILE [--browser PROGRAM]]\n"
    "                         [--update-endpoint URL --update-pubkey TEXT\n"
    "                          --update-install-dir DIR]\n"
    "Serves the web build and the command bridge on 127.0.0.1 only; prints\n"
    "http://127.0.0.1:PORT/#token=TOKEN as its first line. Dialogs answer, in order, from\n"
    "--dialog-answers (for example '[\"/home/me/Desktop/a.txt\", true, null]').\n"
    "--password-file unlocks the identity with the file's first line before serving (the\n"
    "file must be private to this user: chmod 600). --browser keeps that browser running\n"
    "headless on the host's page, with its profile in DIR/mailbox-browser: a mailbox device.\n"
    "--update-endpoint (http://127.0.0.1 or http://localhost only, for tests) serves the\n"
    "updater's releases, signed by the key --update-pubkey names, installed into DIR.\n";

// `default_web_root` applies when --web-root is not given.
Result<HostOptions> parse_host_options(const std::vector<std::string>& args,
                                       const std::filesystem::path& default_web_root);

}  // namespace kelvoran::headless
