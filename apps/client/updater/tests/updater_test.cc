/*
 * Tests Updater end to end against a local ReleaseServer. Each test writes an installation with
 * old files, publishes a package and a manifest signed with minisign keys, and drives check() and
 * then download_and_install(). Keys are made once per suite in static members, while the folder
 * and server are fresh per test. Results are judged by offer and status JSON, installed contents,
 * the .previous files kept for replaced files, and TreeSnapshot comparisons. The
 * before_install_step hook serves both to watch state mid-install and to make a step fail.
 */
#include "updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "minisign_tool.h"
#include "release_server.h"
#include "tar_builder.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace kelvoran::updater {
namespace {

using kelvoran::testing::MinisignTool;
using kelvoran::testing::TempDir;
using testing::ReleaseServer;
using testing::TarBuilder;

// The manifest's platform key, the default trusted comment and config.platform all use this value,
// so a package is found.
constexpr char kPlatform[] = "linux-x86_64";

// An installation (install/kelvoran and install/extensions/crsqlite.so), a release key made
// by minisign, and a local server that publishes releases.
class UpdaterTest : public ::testing::Test {
 protected:
  // Key pairs are generated once for the whole suite; both tools share one key folder under
  // different names.
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    signer_ = new MinisignTool(keys_->path(), "release");
    foreign_ = new MinisignTool(keys_->path(), "foreign");
  }
  // Freed in the reverse order of creation.
  static void TearDownTestSuite() {
    delete foreign_;
    delete signer_;
    delete keys_;
  }

  // The old contents differ from every package's, so each read_file check tells old from new.
  void SetUp() override {
    std::filesystem::create_directories(install() / "extensions");
    std::ofstream(install() / "kelvoran") << "old program";
    std::ofstream(install() / "extensions" / "crsqlite.so") << "old extension";
  }

  std::filesystem::path install() const { return dir_.path() / "install"; }

  // tag goes into every file's content, so installs of two releases can be told apart. added.txt
  // has no counterpart in the installation.
  static std::string good_package(const std::string& tag = "new") {
    return TarBuilder()
        .file("kelvoran", tag + " program", 0755)
        .folder("extensions")
        .file("extensions/crsqlite.so", tag + " extension")
        .file("extensions/added.txt", "added by " + tag)
        .gzip();
  }

  // Publishes `package` as release `version`, signed by `signer` with `comment` (the
  // release's own comment by default), and answers the manifest at /latest.json.
  std::string publish(const std::string& version, const std::string& package,
                      const MinisignTool* signer = nullptr, std::string comment = "",
                      bool legacy = false) {
    const std::string file = "kelvoran-" + version + ".tar.gz";
    const auto local = dir_.path() / file;
    std::ofstream(local, std::ios::binary) << package;
    // The default trusted comment names this release exactly, for example version:0.7.0
    // platform:linux-x86_64 file:kelvoran-0.7.0.tar.gz. A test passes another comment to show that
    // a mismatch is refused.
    if (comment.empty()) {
      comment = "version:" + version + " platform:" + kPlatform + " file:" + file;
    }
    // A null signer means the suite's release key, whose public key config() trusts. legacy asks
    // for the older signature form.
    const std::string signature = (signer ? signer : signer_)->sign(local, comment, legacy);
    // Each publish replaces /latest.json, so the last published release is the one on offer.
    server_.serve_body("/pkg/" + file, package);
    manifest(version, server_.url("/pkg/" + file), signature);
    return signature;
  }
  void manifest(const std::string& version, const std::string& url, const std::string& signature) {
    // notes and pub_date reappear in the offer as body and date.
    json document = {{"version", version},
                     {"notes", "fixes"},
                     {"pub_date", "2025-01-02T03:04:05Z"},
                     {"platforms", {{kPlatform, {{"url", url}, {"signature", signature}}}}}};
    server_.serve_body("/latest.json", document.dump());
  }

  // The default current version, 0.6.9, ranks below the releases the install tests publish. The
  // endpoint is the server's plain-http loopback URL, set directly rather than through
  // overridden_update_source.
  UpdaterConfig config(const std::string& current = "0.6.9") {
    UpdaterConfig config;
    config.source.endpoint = parse_http_url(server_.url("/latest.json"));
    config.source.public_key = signer_->public_key_setting();
    config.install_dir = install();
    config.executable_name = "kelvoran";
    config.current_version = current;
    config.platform = kPlatform;
    config.http.read_timeout = std::chrono::seconds(5);
    return config;
  }

  // Checks, expecting the offer of `version`, then installs it.
  Result<json> check_and_install(Updater& updater, const std::string& version) {
    // download_and_install accepts only the version a previous check() offered, so a check runs
    // first.
    auto offer = updater.check();
    EXPECT_TRUE(offer.ok()) << (offer.ok() ? "" : offer.error());
    // A failed check is returned as the install result, so callers compare a single error.
    if (!offer.ok()) return std::move(offer).take_error();
    EXPECT_EQ(offer->value("version", ""), version);
    return updater.download_and_install(version);
  }

  // No staging folder or temporary file is left beside the installation; only the record
  // of a finished install may be.
  void expect_nothing_left_over(bool record_expected = false) const {
    // Temporary names start with .kelvoran-. The one exception is the install record, whose
    // presence must match record_expected.
    bool record = false;
    for (const auto& entry : std::filesystem::directory_iterator(install())) {
      const std::string name = entry.path().filename().string();
      if (name == ".kelvoran-update-installed") {
        record = true;
        continue;
      }
      EXPECT_FALSE(name.starts_with(".kelvoran-")) << entry.path();
    }
    EXPECT_EQ(record, record_expected);
  }

  static inline TempDir* keys_ = nullptr;
  static inline MinisignTool* signer_ = nullptr;
  static inline MinisignTool* foreign_ = nullptr;
  TempDir dir_;
  ReleaseServer server_;
};

// Each case republishes and uses a fresh Updater. An older release, an equal one or one differing
// only in build metadata gives a null offer.
TEST_F(UpdaterTest, OffersOnlyANewerVersion) {
  struct Case {
    const char* current;
    const char* offered;
    bool newer;
  };
  for (const Case& c : std::vector<Case>{{"0.6.9", "0.6.10", true},
                                         {"0.6.10", "0.6.9", false},
                                         {"0.6.9", "0.6.9", false},
                                         {"1.0.0-rc.1", "1.0.0", true},
                                         {"1.0.0", "1.0.0-rc.2", false},
                                         {"1.0.0-rc.2", "1.0.0-rc.10", true},
                                         {"0.6.9", "0.6.9+build.7", false}}) {
    publish(c.offered, good_package());
    Updater updater(config(c.current));
    auto offer = updater.check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    if (!c.newer) {
      EXPECT_TRUE(offer->is_null()) << c.current << " vs " << c.offered;
      continue;
    }
    EXPECT_EQ(*offer, (json{{"version", c.offered},
                            {"currentVersion", c.current},
                            {"date", "2025-01-02T03:04:05Z"},
                            {"body", "fixes"}}));
  }
}

// Without an endpoint, check() gives a null offer and no request reaches the server.
TEST_F(UpdaterTest, FindsNothingWithoutAnEndpoint) {
  UpdaterConfig off = config();
  off.source.endpoint.reset();
  Updater updater(std::move(off));
  auto offer = updater.check();
  ASSERT_TRUE(offer.ok());
  EXPECT_TRUE(offer->is_null());
  EXPECT_EQ(server_.requests("/latest.json"), 0);
}

TEST_F(UpdaterTest, RefusesBadManifests) {
  const std::string signature = publish("0.7.0", good_package());
  const std::string package_url = server_.url("/pkg/kelvoran-0.7.0.tar.gz");
  // merge_patch follows JSON merge patch, where a null value deletes the key; "no package here"
  // uses that to drop the linux-x86_64 entry.
  auto manifest_with = [&](json patch) {
    json document = {
        {"version", "0.7.0"},
        {"platforms", {{kPlatform, {{"url", package_url}, {"signature", signature}}}}}};
    document.merge_patch(patch);
    return document.dump();
  };
  struct Case {
    const char* name;
    std::string answer;  // the raw HTTP answer
    const char* error;
  };
  // Without Content-Length the body runs until the server closes, so the size limit must hold
  // while reading, not only from the header.
  auto ok_answer = [](const std::string& body, bool with_length = true) {
    return "HTTP/1.1 200 OK\r\n" +
           (with_length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
           "Connection: close\r\n\r\n" + body;
  };
  // 70 * 1024 = 71680 bytes of notes alone, over the 65536-byte limit.
  const std::string huge = manifest_with({{"notes", std::string(70 * 1024, 'n')}});
  const std::vector<Case> cases = {
      {"over 64 KiB, announced", ok_answer(huge), "update manifest is larger than 64 KiB"},
      {"over 64 KiB, unannounced", ok_answer(huge, false), "update manifest is larger than 64 KiB"},
      {"not JSON", ok_answer("<html>"), "update manifest is not valid JSON"},
      {"version not semantic", ok_answer(manifest_with({{"version", "v0.7"}})),
       "update manifest has no valid version"},
      {"notes not text", ok_answer(manifest_with({{"notes", 5}})),
       "update manifest has no valid notes"},
      {"no package here",
       ok_answer(manifest_with(
           {{"platforms", {{kPlatform, nullptr}, {"darwin-aarch64", {{"url", package_url}}}}}})),
       "update manifest offers no package for linux-x86_64"},
      {"url not a tarball",
       ok_answer(
           manifest_with({{"platforms", {{kPlatform, {{"url", server_.url("/pkg/x.exe")}}}}}})),
       "update manifest has no valid url"},
      {"package on a plain-http host",
       ok_answer(manifest_with(
           {{"platforms", {{kPlatform, {{"url", "http://updates.example/k-1.tar.gz"}}}}}})),
       "package URL is not HTTPS"},
      {"package on another loopback name",
       ok_answer(manifest_with({{"platforms",
                                 {{kPlatform,
                                   {{"url", "http://localhost:" + std::to_string(server_.port()) +
                                                "/pkg/kelvoran-0.7.0.tar.gz"}}}}}})),
       "package URL is not HTTPS"},
      {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n",
       "update server answered HTTP 500"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"version\":",
       "update manifest was cut short"},
  };
  // Each case rewrites the manifest answer and builds a fresh Updater, so no offer carries over.
  for (const Case& c : cases) {
    server_.answer("/latest.json", c.answer);
    Updater updater(config());
    auto offer = updater.check();
    ASSERT_FALSE(offer.ok()) << c.name;
    EXPECT_EQ(offer.error(), c.error) << c.name;
  }
}

// running is set only after the Updater is built, because the hook is captured before the object
// exists. Here the hook only reads the status mid-install.
TEST_F(UpdaterTest, InstallsTheOfferKeepingReplacedFilesUntilTheNextStart) {
  publish("0.7.0", good_package());
  json phase_at_install;
  UpdaterConfig settings = config();
  Updater* running = nullptr;
  settings.before_install_step = [&](std::string_view) {
    phase_at_install = running->status();
    return ok_status();
  };
  Updater updater(std::move(settings));
  running = &updater;
  // Before any check, the status is idle, with nothing downloaded and no known total.
  EXPECT_EQ(updater.status(), (json{{"phase", "idle"}, {"downloaded", 0}, {"total", nullptr}}));

  auto installed = check_and_install(updater, "0.7.0");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(installed->is_null());
  // At the install step both counters equal the package size, since the server announces
  // Content-Length.
  const auto package_size = static_cast<uint64_t>(good_package().size());
  EXPECT_EQ(phase_at_install,
            (json{{"phase", "installing"}, {"downloaded", package_size}, {"total", package_size}}));
  EXPECT_EQ(updater.status()["phase"], "idle");

  EXPECT_EQ(read_file(install() / "kelvoran"), "new program");
  EXPECT_EQ(read_file(install() / "extensions" / "crsqlite.so"), "new extension");
  EXPECT_EQ(read_file(install() / "extensions" / "added.txt"), "added by new");
  // Each replaced file is kept beside the new one with a .previous suffix; added.txt replaced
  // nothing, so it gets none.
  EXPECT_EQ(read_file(install() / "kelvoran.previous"), "old program");
  EXPECT_EQ(read_file(install() / "extensions" / "crsqlite.so.previous"), "old extension");
  EXPECT_FALSE(std::filesystem::exists(install() / "extensions" / "added.txt.previous"));
  expect_nothing_left_over(/*record_expected=*/true);

  // Until the new version has started, a second install is refused.
  publish("0.7.1", good_package("newer"));
  // While the record of the install is present, a further install is refused.
  auto again = check_and_install(updater, "0.7.1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "an installed update waits for a restart");

  // The next start removes exactly what the install replaced.
  std::ofstream(install() / "unrelated.previous") << "not ours";
  // A .previous file the install did not make survives. The call returns 2, for kelvoran.previous
  // and crsqlite.so.previous, and the record goes as well, since nothing is left over afterwards.
  EXPECT_EQ(remove_previous_files(install()), 2);
  EXPECT_FALSE(std::filesystem::exists(install() / "kelvoran.previous"));
  EXPECT_FALSE(std::filesystem::exists(install() / "extensions" / "crsqlite.so.previous"));
  EXPECT_TRUE(std::filesystem::exists(install() / "unrelated.previous"));
  std::filesystem::remove(install() / "unrelated.previous");
  expect_nothing_left_over();
  // With the record gone, the same Updater checks again and installs 0.7.1.
  EXPECT_TRUE(check_and_install(updater, "0.7.1").ok());
  EXPECT_EQ(read_file(install() / "kelvoran"), "newer program");
}

// Each case arranges the server and settings, snapshots the whole test folder, then tries the
// install. The package files that publish writes exist before the snapshot, so only the updater's
// own changes could differ.
TEST_F(UpdaterTest, AFailureAtAnyStageLeavesTheInstallationAsItWas) {
  struct Case {
    const char* name;
    std::function<void(UpdaterConfig&)> arrange;
    const char* error;
  };
  const std::string package = good_package();
  const std::string file_path = "/pkg/kelvoran-0.7.0.tar.gz";
  const std::vector<Case> cases = {
      {"cut short",
       [&](UpdaterConfig&) {
         publish("0.7.0", package);
         // Content-Length announces the whole package, but only half is sent before the connection
         // closes.
         server_.answer(file_path,
                        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
                            "\r\n\r\n" + package.substr(0, package.size() / 2));
       },
       "package was cut short"},
      {"over the limit as it arrives",
       [&](UpdaterConfig& c) {
         publish("0.7.0", package);
         // No Content-Length here, so the 9-byte limit set below can only be hit while the body
         // arrives.
         server_.answer(file_path, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package);
         c.max_package_bytes = 9;
       },
       "package is larger than 9 bytes"},
      {"over the limit as announced",
       [&](UpdaterConfig&) {
         publish("0.7.0", package);
         // 600000000 bytes is over the default 512 MiB (536870912). It is refused from the header
         // alone, and no body follows.
         server_.answer(file_path, "HTTP/1.1 200 OK\r\nContent-Length: 600000000\r\n\r\n");
       },
       "package is larger than 512 MiB"},
      {"redirect to plain http elsewhere",
       [&](UpdaterConfig&) {
         publish("0.7.0", package);
         // The redirect leads to localhost over plain http, which is refused even though the same
         // server would answer.
         server_.redirect(file_path,
                          "http://localhost:" + std::to_string(server_.port()) + file_path);
       },
       "redirect to a non-HTTPS URL refused"},
      {"endless redirects",
       [&](UpdaterConfig&) {
         publish("0.7.0", package);
         // A Location pointing at itself repeats until the redirect limit is reached.
         server_.redirect(file_path, file_path);
       },
       "too many redirects"},
      {"tampered byte",
       [&](UpdaterConfig&) {
         publish("0.7.0", package);
         std::string tampered = package;
         // One bit is flipped in the middle byte, while the signature still covers the original
         // bytes.
         tampered[tampered.size() / 2] ^= 0x20;
         server_.serve_body(file_path, tampered);
       },
       "update signature does not match the package"},
      {"foreign key", [&](UpdaterConfig&) { publish("0.7.0", package, foreign_); },
       "update signature was made by another key"},
      {"legacy signature",
       [&](UpdaterConfig&) { publish("0.7.0", package, nullptr, "", /*legacy=*/true); },
       "update signature uses the legacy Ed form"},
      {"rolled-back trusted comment",
       [&](UpdaterConfig&) {
         // Signed correctly, but the trusted comment names version 0.6.5 for the 0.7.0 package.
         publish("0.7.0", package, nullptr,
                 "version:0.6.5 platform:linux-x86_64 file:kelvoran-0.7.0.tar.gz");
       },
       "update signature names another release"},
      {"archive entry leaving staging",
       [&](UpdaterConfig&) {
         // extensions/../../escape would climb out of staging; the archive layer's error is passed
         // through unchanged.
         publish("0.7.0",
                 TarBuilder().file("kelvoran", "p").file("extensions/../../escape", "x").gzip());
       },
       "package entry leaves the staging folder"},
      {"rename fails half-way",
       [&](UpdaterConfig& c) {
         publish("0.7.0", package);
         // The hook is asked about each file by name. Failing at kelvoran means any step already
         // done must be undone for the snapshot to match.
         c.before_install_step = [](std::string_view file) {
           return file == "kelvoran" ? Status(fail("cannot install kelvoran: No space left"))
                                     : ok_status();
         };
       },
       "cannot install kelvoran: No space left"},
      {"record of the install fails",
       [&](UpdaterConfig& c) {
         publish("0.7.0", package);
         // The hook gets an empty name for the step that records the install, so only that step
         // fails.
         c.before_install_step = [](std::string_view file) {
           return file.empty() ? Status(fail("cannot install: cannot record the install"))
                               : ok_status();
         };
       },
       "cannot install: cannot record the install"},
  };
  for (const Case& c : cases) {
    UpdaterConfig settings = config();
    c.arrange(settings);
    const TreeSnapshot before = TreeSnapshot::of(dir_.path());
    Updater updater(std::move(settings));
    auto installed = check_and_install(updater, "0.7.0");
    ASSERT_FALSE(installed.ok()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    // Byte for byte, staging and temporary files included (the snapshot lists dot files).
    EXPECT_EQ(TreeSnapshot::of(dir_.path()), before) << c.name;
    EXPECT_EQ(updater.status()["phase"], "idle") << c.name;
    // The offer stands: the same install can be asked for again.
    auto again = updater.download_and_install("0.7.0");
    ASSERT_FALSE(again.ok()) << c.name;
    EXPECT_EQ(again.error(), c.error) << c.name;
  }
}

// Checks that an install needs a matching offer, and that an install started from inside another
// install's hook is refused.
TEST_F(UpdaterTest, InstallsOnlyTheOfferAndOneAtATime) {
  publish("0.7.0", good_package());
  UpdaterConfig settings = config();
  Updater* running = nullptr;
  std::optional<Result<json>> nested;
  settings.before_install_step = [&](std::string_view) {
    // Only the first hook call starts the nested install; later calls find nested already set.
    if (!nested) nested = running->download_and_install("0.7.0");
    return ok_status();
  };
  Updater updater(std::move(settings));
  running = &updater;
  // No check has run yet, so nothing is on offer.
  auto unchecked = updater.download_and_install("0.7.0");
  ASSERT_FALSE(unchecked.ok());
  EXPECT_EQ(unchecked.error(), "that version is not the update on offer");

  ASSERT_TRUE(updater.check().ok());
  auto other = updater.download_and_install("0.6.5");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "that version is not the update on offer");

  // The outer install still succeeds while the nested attempt fails.
  ASSERT_TRUE(updater.download_and_install("0.7.0").ok());
  ASSERT_TRUE(nested.has_value());
  ASSERT_FALSE(nested->ok());
  EXPECT_EQ(nested->error(), "an update is already being installed");
}

}  // namespace
}  // namespace kelvoran::updater
