// The headless host's updater against a local release server: offered, downloaded with
// progress, verified and installed into the folder the command line names.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host_process.h"
#include "minisign_tool.h"
#include "release_server.h"
#include "tar_builder.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;
using kelvoran::testing::MinisignTool;
using updater::testing::ReleaseServer;
using updater::testing::TarBuilder;

std::string read_text(const fs::path& path) { return MinisignTool::read_text(path); }

TEST(HeadlessUpdater, InstallsASignedReleaseAndReportsProgress) {
  TempTree tree;
  const fs::path install = tree.path() / "install";
  fs::create_directories(install / "extensions");
  write_file(install / "kelvoran", "old program");
  write_file(install / "extensions" / "crsqlite.so", "old extension");

  MinisignTool signer(tree.path(), "release");
  // Incompressible enough that the download takes more than one piece.
  std::string filler(512 * 1024, '\0');
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 7919) >> 5);
  const std::string package = TarBuilder()
                                  .file("kelvoran", "new program", 0755)
                                  .file("extensions/crsqlite.so", "new extension")
                                  .file("extensions/filler.bin", filler)
                                  .gzip();
  write_file(tree.path() / "kelvoran-99.0.0.tar.gz", package);
  ReleaseServer server;
  server.serve_body_slowly("/kelvoran-99.0.0.tar.gz", package, package.size() / 2,
                           std::chrono::milliseconds(1500));
  json manifest = {{"version", "99.0.0"},
                   {"pub_date", "2030-01-01"},
                   {"platforms",
                    {{"linux-x86_64",
                      {{"url", server.url("/kelvoran-99.0.0.tar.gz")},
                       {"signature", signer.sign(tree.path() / "kelvoran-99.0.0.tar.gz",
                                                 "version:99.0.0 platform:linux-x86_64 "
                                                 "file:kelvoran-99.0.0.tar.gz")}}}}}};
  server.serve_body("/latest.json", manifest.dump());

  HostProcess host(
      tree.path() / "data", tree.path() / "home",
      {"--web-root", tree.path().string(), "--update-endpoint", server.url("/latest.json"),
       "--update-pubkey", signer.public_key_setting(), "--update-install-dir", install.string()});
  auto page = BridgeClient::open(host.port(), "/ipc?token=" + host.token(), host.origin());
  auto poller = BridgeClient::open(host.port(), "/ipc?token=" + host.token(), host.origin());
  ASSERT_TRUE(page && poller);

  EXPECT_EQ(page->call({{"id", 1}, {"cmd", "plugin:updater|check"}}),
            answer(1, {{"version", "99.0.0"},
                       {"currentVersion", "0.6.8"},
                       {"date", "2030-01-01"},
                       {"body", nullptr}}));
  EXPECT_EQ(poller->call({{"id", 2}, {"cmd", "plugin:updater|status"}}),
            answer(2, {{"phase", "idle"}, {"downloaded", 0}, {"total", nullptr}}));

  page->send(json{
      {"id", 3}, {"cmd", "plugin:updater|download_and_install"}, {"args", {{"version", "99.0.0"}}}}
                 .dump());
  // Half-way through, the server pauses: the download shows its progress.
  json status;
  for (int i = 0; i < 100; ++i) {
    status = poller->call({{"id", 4}, {"cmd", "plugin:updater|status"}})["value"];
    if (status["phase"] == "downloading" && status["downloaded"].get<uint64_t>() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status["phase"], "downloading");
  EXPECT_GT(status["downloaded"].get<uint64_t>(), 0u);
  EXPECT_LT(status["downloaded"].get<uint64_t>(), package.size());
  EXPECT_EQ(status["total"], package.size());

  EXPECT_EQ(page->read(), answer(3, nullptr));
  EXPECT_EQ(read_text(install / "kelvoran"), "new program");
  EXPECT_EQ(read_text(install / "extensions" / "crsqlite.so"), "new extension");
  EXPECT_EQ(read_text(install / "kelvoran.previous"), "old program");
  EXPECT_EQ(poller->call({{"id", 5}, {"cmd", "plugin:updater|status"}}),
            answer(5, {{"phase", "idle"}, {"downloaded", 0}, {"total", nullptr}}));
  EXPECT_EQ(page->call({{"id", 6},
                        {"cmd", "plugin:updater|download_and_install"},
                        {"args", {{"version", "1.0.0"}}}}),
            error_answer(6, "that version is not the update on offer"));
  EXPECT_EQ(host.stop(SIGTERM), 0);

  // The next start is the new version running: what the install kept aside goes.
  HostProcess restarted(
      tree.path() / "data", tree.path() / "home",
      {"--web-root", tree.path().string(), "--update-endpoint", server.url("/latest.json"),
       "--update-pubkey", signer.public_key_setting(), "--update-install-dir", install.string()});
  // Once the bridge answers, the start-up is over.
  auto next_page =
      BridgeClient::open(restarted.port(), "/ipc?token=" + restarted.token(), restarted.origin());
  ASSERT_TRUE(next_page);
  EXPECT_EQ(next_page->call({{"id", 1}, {"cmd", "plugin:updater|status"}})["ok"], true);
  EXPECT_FALSE(fs::exists(install / "kelvoran.previous"));
  EXPECT_FALSE(fs::exists(install / "extensions" / "crsqlite.so.previous"));
  EXPECT_EQ(read_text(install / "kelvoran"), "new program");
  EXPECT_EQ(restarted.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kelvoran::headless
