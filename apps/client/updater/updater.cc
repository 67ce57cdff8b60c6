#include "updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "crypto/minisign_key.h"
#include "crypto/minisign_verifier.h"
#include "package_archive.h"

namespace kelvoran::updater {
namespace {

namespace fs = std::filesystem;

// An open file that is already unlinked: whatever happens, nothing is left on disk.
class AnonymousFile {
 public:
  static Result<AnonymousFile> create_in(const fs::path& dir) {
    std::string pattern = (dir / ".kelvoran-update-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      return fail("cannot write beside the installation: " + std::string(std::strerror(errno)));
    }
    ::unlink(pattern.c_str());
    return AnonymousFile(fd);
  }
  AnonymousFile(AnonymousFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AnonymousFile& operator=(AnonymousFile&&) = delete;
  ~AnonymousFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  Status write_all(ByteView bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return fail("cannot write beside the installation: " + std::string(std::strerror(errno)));
      }
      at += static_cast<size_t>(n);
    }
    return ok_status();
  }

 private:
  explicit AnonymousFile(int fd) : fd_(fd) {}
  int fd_;
};

// A staging folder beside the installation, removed with the object.
class StagingFolder {
 public:
  static Result<StagingFolder> create_in(const fs::path& dir) {
    std::string pattern = (dir / ".kelvoran-staging-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail("cannot write beside the installation: " + std::string(std::strerror(errno)));
    }
    return StagingFolder(pattern);
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

UrlPolicy policy_for(const UpdateSource& source) {
  UrlPolicy policy;
  if (source.endpoint && !source.endpoint->tls && source.endpoint->is_loopback()) {
    policy.loopback_http_host = source.endpoint->host;
  }
  return policy;
}

json or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

Updater::Updater(UpdaterConfig config)
    : config_(std::move(config)), policy_(policy_for(config_.source)) {
  assert(parse_semantic_version(config_.current_version) && "the running version is semantic");
}

Result<json> Updater::check() {
  if (!config_.source.endpoint) return json(nullptr);
  const HttpUrl& endpoint = *config_.source.endpoint;
  if (!policy_.allows(endpoint)) return fail("update endpoint is not HTTPS");
  if (auto key = parse_minisign_public_key(config_.source.public_key); !key) {
    return std::move(key).take_error();
  }

  std::string text;
  const FetchLimit limit{"update manifest", kMaxManifestBytes, "64 KiB"};
  BodySink sink{[](std::optional<uint64_t>) {},
                [&text](ByteView piece) {
                  text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                  return ok_status();
                }};
  if (Status fetched = HttpsClient(policy_, config_.http).get(endpoint, limit, sink); !fetched) {
    return std::move(fetched).take_error();
  }
  auto release = parse_release_manifest(text, config_.platform);
  if (!release) return std::move(release).take_error();
  if (!policy_.allows(release->package_url)) return fail("package URL is not HTTPS");

  const SemanticVersion current = *parse_semantic_version(config_.current_version);
  std::lock_guard lock(mutex_);
  if (release->parsed_version <= current) {
    offer_.reset();
    return json(nullptr);
  }
  json answer = {{"version", release->version},
                 {"currentVersion", config_.current_version},
                 {"date", or_null(release->pub_date)},
                 {"body", or_null(release->notes)}};
  offer_ = std::move(*release);
  return answer;
}

Result<json> Updater::download_and_install(std::string_view version) {
  std::optional<ReleaseManifest> release;
  {
    std::lock_guard lock(mutex_);
    if (!offer_ || offer_->version != version)
      return fail("that version is not the update on offer");
    release = offer_;
  }
  if (installing_.exchange(true)) return fail("an update is already being installed");
  Result<json> installed = install(*release);
  phase_ = Phase::kIdle;
  downloaded_ = 0;
  total_ = -1;
  installing_ = false;
  return installed;
}

Result<json> Updater::install(const ReleaseManifest& release) {
  auto key = parse_minisign_public_key(config_.source.public_key);
  if (!key) return std::move(key).take_error();
  // The signature's form and key are checked before a byte of the package is fetched.
  auto verifier = MinisignVerifier::begin(*key, release.signature);
  if (!verifier) return std::move(verifier).take_error();

  phase_ = Phase::kDownloading;
  auto package = AnonymousFile::create_in(config_.install_dir);
  if (!package) return std::move(package).take_error();
  const uint64_t max = config_.max_package_bytes;
  const std::string limit_text =
      max % (1 << 20) == 0 ? std::to_string(max >> 20) + " MiB" : std::to_string(max) + " bytes";
  const FetchLimit limit{"package", max, limit_text};
  BodySink sink{
      [this](std::optional<uint64_t> total) { total_ = total ? static_cast<int64_t>(*total) : -1; },
      [this, &package, &verifier](ByteView piece) -> Status {
        verifier->update(piece);
        if (Status written = package->write_all(piece); !written) return written;
        downloaded_ += piece.size();
        return ok_status();
      }};
  if (Status fetched = HttpsClient(policy_, config_.http).get(release.package_url, limit, sink);
      !fetched) {
    return std::move(fetched).take_error();
  }

  phase_ = Phase::kVerifying;
  if (Status verified = verifier->finish(release.expected_trusted_comment()); !verified) {
    return std::move(verified).take_error();
  }

  phase_ = Phase::kInstalling;
  auto staging = StagingFolder::create_in(config_.install_dir);
  if (!staging) return std::move(staging).take_error();
  PackageLayout layout;
  layout.executable_name = config_.executable_name;
  if (Status extracted = extract_package(package->fd(), staging->path(), layout); !extracted) {
    return std::move(extracted).take_error();
  }
  if (Status installed =
          install_staged(staging->path(), config_.install_dir, config_.before_install_step);
      !installed) {
    return std::move(installed).take_error();
  }
  return json(nullptr);
}

json Updater::status() const {
  static constexpr const char* kPhaseNames[] = {"idle", "downloading", "verifying", "installing"};
  const int64_t total = total_.load();
  return json{{"phase", kPhaseNames[static_cast<int>(phase_.load())]},
              {"downloaded", downloaded_.load()},
              {"total", total < 0 ? json(nullptr) : json(total)}};
}

}  // namespace kelvoran::updater
