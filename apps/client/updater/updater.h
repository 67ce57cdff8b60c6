#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "https_client.h"
#include "package_install.h"
#include "release_manifest.h"
#include "update_source.h"

namespace kelvoran::updater {

// The largest package accepted for download.
inline constexpr uint64_t kMaxPackageBytes = uint64_t{512} << 20;

struct UpdaterConfig {
  UpdateSource source;
  // The installation the package replaces, and the main executable's name inside it.
  std::filesystem::path install_dir;
  std::string executable_name;
  std::string current_version;
  std::string platform;
  HttpsClientOptions http;
  uint64_t max_package_bytes = kMaxPackageBytes;
  InstallStepHook before_install_step;  // tests only
};

// The updater of one host: the plug-in commands "check", "download_and_install" and
// "status", with one answer shape for every host. Thread-safe: check and install block
// (run them off the GUI or I/O thread) while status answers at once from any thread.
class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // null without an endpoint or when the announced version is not newer than the running
  // one; otherwise {version, currentVersion, date, body}, which becomes the offer that
  // download_and_install acts on. Fails with a short text (network, HTTP status, manifest).
  Result<json> check();

  // Downloads the offered package beside the installation while verifying it, unpacks it
  // into a staging folder there and moves the files into place (see install_staged). null
  // once the new files are in place. Refuses another version than the offer and a second
  // install while one runs. On any failure the installation is left as it was and the
  // staging folder and the temporary file are gone.
  Result<json> download_and_install(std::string_view version);

  // {phase: "idle" | "downloading" | "verifying" | "installing", downloaded, total}.
  json status() const;

  const UpdaterConfig& config() const { return config_; }

 private:
  enum class Phase { kIdle, kDownloading, kVerifying, kInstalling };

  Result<json> install(const ReleaseManifest& release);

  const UpdaterConfig config_;
  UrlPolicy policy_;
  std::mutex mutex_;
  std::optional<ReleaseManifest> offer_;  // guarded by mutex_
  std::atomic<bool> installing_{false};
  std::atomic<Phase> phase_{Phase::kIdle};
  std::atomic<uint64_t> downloaded_{0};
  std::atomic<int64_t> total_{-1};  // -1: not announced
};

}  // namespace kelvoran::updater
