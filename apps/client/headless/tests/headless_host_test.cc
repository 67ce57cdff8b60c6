// Starts the real kelvoran-headless on an ephemeral port with a temporary data directory
// and home, and talks to it the way a browser does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host_process.h"

namespace kelvoran::headless {
namespace {

using namespace test_support;

// The policy header expected on every file served; it is the same text as the meta tag in kIndex.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self' ws://127.0.0.1:*";
constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=\"UTF-8\" />\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src "
    "'self'; connect-src 'self' ws://127.0.0.1:*\" />\n"
    "</head><body>INDEX</body></html>\n";

// A host with a small web build, a desktop directory, and a file outside both.
class HeadlessHost : public ::testing::Test {
 protected:
  // leak.txt is a link inside the web root to secret.txt outside it, and Desktop under the home is
  // the only place /asset/ may read from; the host starts only after all of these exist.
  void SetUp() override {
    fs::create_directories(web_root() / "assets");
    write_file(web_root() / "index.html", kIndex);
    write_file(web_root() / "assets" / "app.js", "console.log('app');\n");
    write_file(tree_.path() / "secret.txt", "SECRET");
    fs::create_symlink(tree_.path() / "secret.txt", web_root() / "leak.txt");
    fs::create_directories(desktop());
    host_ = start({});
  }

  // Hosts a test starts itself are stopped by that test; only host_ is stopped here.
  void TearDown() override {
    // SIGTERM is a clean shutdown: the exit handler runs and the status is 0.
    if (host_) EXPECT_EQ(host_->stop(SIGTERM), 0);
  }

  // The web root always comes first and the test's own flags follow. data_name gives each extra
  // host its own data directory, while all share one home.
  std::unique_ptr<HostProcess> start(std::vector<std::string> extra,
                                     const std::string& data_name = "data") {
    extra.insert(extra.begin(), {"--web-root", web_root().string()});
    return std::make_unique<HostProcess>(tree_.path() / data_name, tree_.path() / "home", extra);
  }

  // Uses the two things the refusal test shows are both needed: the full token and the host's own
  // origin. A failed open records a test failure and returns null.
  std::unique_ptr<BridgeClient> bridge(const HostProcess& host) {
    auto client = BridgeClient::open(host.port(), "/ipc?token=" + host.token(), host.origin());
    EXPECT_NE(client, nullptr);
    return client;
  }

  fs::path web_root() const { return tree_.path() / "web"; }
  fs::path desktop() const { return tree_.path() / "home" / "Desktop"; }

  TempTree tree_;
  std::unique_ptr<HostProcess> host_;
};

// The token is 64 lowercase hex characters and differs between hosts; SIGINT ends a host cleanly
// too, with status 0.
TEST_F(HeadlessHost, PrintsItsLoopbackUrlWithAFreshTokenFirst) {
  EXPECT_EQ(host_->url_line(),
            "http://127.0.0.1:" + std::to_string(host_->port()) + "/#token=" + host_->token());
  EXPECT_EQ(host_->token().size(), 64u);
  EXPECT_EQ(host_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  auto second = start({}, "data2");
  EXPECT_NE(second->token(), host_->token());
  EXPECT_EQ(second->stop(SIGINT), 0);
}

TEST_F(HeadlessHost, RefusesTheBridgeWithoutTheTokenOrFromAForeignOrigin) {
  const std::string own = host_->origin();
  const std::string token = host_->token();
  struct Case {
    const char* why;
    std::string target;
    std::optional<std::string> origin;
  };
  // Each case gets exactly one thing wrong: the token (absent, empty, wrong, or one character
  // short), the origin (foreign, "localhost" instead of the address, another port, or none), or
  // the path. Every one must be refused with 403.
  for (const Case& c : {
           Case{"no token", "/ipc", own},
           Case{"empty token", "/ipc?token=", own},
           Case{"wrong token", "/ipc?token=" + std::string(64, '0'), own},
           Case{"token prefix", "/ipc?token=" + token.substr(0, 63), own},
           Case{"foreign origin", "/ipc?token=" + token, "http://evil.example"},
           Case{"other host name", "/ipc?token=" + token,
                "http://localhost:" + std::to_string(host_->port())},
           Case{"other port", "/ipc?token=" + token, "http://127.0.0.1:1"},
           Case{"no origin", "/ipc?token=" + token, std::nullopt},
           Case{"not the bridge", "/asset/x?token=" + token, own},
       }) {
    unsigned status = 0;
    EXPECT_EQ(BridgeClient::open(host_->port(), c.target, c.origin, &status), nullptr) << c.why;
    EXPECT_EQ(status, 403u) << c.why;
  }
  // The right token and origin open it, and the host still answers.
  EXPECT_EQ(bridge(*host_)->call({{"id", 1}, {"cmd", "db_get_migration_version"}}), answer(1, 23));
}

// Ids may be numbers or text and are echoed back; a set answers null, and a key of the wrong type
// gives an error naming the argument and the type expected.
TEST_F(HeadlessHost, AnswersCallsOverTheBridge) {
  auto client = bridge(*host_);
  EXPECT_EQ(
      client->call({{"id", 1}, {"cmd", "db_get_migration_version"}, {"args", json::object()}}),
      answer(1, 23));
  EXPECT_EQ(
      client->call(
          {{"id", "b"}, {"cmd", "db_set_app_setting"}, {"args", {{"key", "k"}, {"value", "v"}}}}),
      answer("b", nullptr));
  EXPECT_EQ(client->call({{"id", 3}, {"cmd", "db_get_app_setting"}, {"args", {{"key", "k"}}}}),
            answer(3, "v"));
  EXPECT_EQ(client->call({{"id", 4}, {"cmd", "no_such_command"}}),
            error_answer(4, "unknown command: no_such_command"));
  EXPECT_EQ(client->call({{"id", 5}, {"cmd", "db_get_app_setting"}, {"args", {{"key", 5}}}}),
            error_answer(5,
                         "invalid args `key` for command `db_get_app_setting`: invalid type: "
                         "integer `5`, expected a string"));

  // A second host with its own data directory runs beside the first.
  auto other = start({}, "other-data");
  EXPECT_NE(other->port(), host_->port());
  EXPECT_EQ(
      bridge(*other)->call({{"id", 1}, {"cmd", "db_get_app_setting"}, {"args", {{"key", "k"}}}}),
      answer(1, nullptr));
  EXPECT_EQ(other->stop(SIGTERM), 0);
}

TEST_F(HeadlessHost, AnswersMalformedFramesAndStaysUp) {
  auto client = bridge(*host_);
  struct Case {
    std::string frame;
    json expected;
  };
  // The answer's id is null until the frame holds a readable id; from then on the id is echoed in
  // each error. Extra fields and null args are accepted, as the last case shows.
  for (const Case& c : {
           Case{"not json", error_answer(nullptr, "malformed request: not JSON")},
           Case{"", error_answer(nullptr, "malformed request: not JSON")},
           Case{"[1,2]",
                error_answer(nullptr, "malformed request: expected an object {id, cmd, args}")},
           Case{R"({"cmd":"db_get_migration_version"})",
                error_answer(nullptr, "malformed request: id must be a number or a text")},
           Case{R"({"id":{},"cmd":"x"})",
                error_answer(nullptr, "malformed request: id must be a number or a text")},
           Case{R"({"id":6})", error_answer(6, "malformed request: cmd must be a text")},
           Case{R"({"id":7,"cmd":7})", error_answer(7, "malformed request: cmd must be a text")},
           Case{R"({"id":8,"cmd":"x","args":[1]})",
                error_answer(8, "malformed request: args must be an object")},
           Case{R"({"id":9,"cmd":"db_get_migration_version","args":null,"extra":1})",
                answer(9, 23)},
       }) {
    EXPECT_EQ(client->exchange(c.frame), c.expected) << c.frame;
  }
  EXPECT_EQ(client->exchange("\x01\x02", /*binary=*/true),
            error_answer(nullptr, "malformed request: binary messages are not calls"));
  // The same connection still serves calls.
  EXPECT_EQ(client->call({{"id", 10}, {"cmd", "db_get_migration_version"}}), answer(10, 23));
}

TEST_F(HeadlessHost, AnswersOversizedRequestsWithAnErrorAndKeepsTheConnection) {
  // The 100000-byte call gets an error carrying its id and the connection stays open; the
  // 1900-byte key plus its JSON wrapping stays under the 2048-byte limit.
  auto host = start({"--max-request-bytes", "2048"}, "small");
  auto client = bridge(*host);
  json big = {{"id", 7},
              {"cmd", "save_file"},
              {"args", {{"path", "x"}, {"data", std::string(100000, 'A')}}}};
  EXPECT_EQ(client->call(big), error_answer(7, "request too large: the limit is 2048 bytes"));
  // Just under the limit is a call like any other.
  json fits = {
      {"id", 8}, {"cmd", "db_get_app_setting"}, {"args", {{"key", std::string(1900, 'k')}}}};
  EXPECT_EQ(client->call(fits), answer(8, nullptr));
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

// Routes with no file behind them, with or without a query, get index.html, but a missing file
// under /assets is a 404. HEAD is allowed and POST is not.
TEST_F(HeadlessHost, ServesTheWebBuildWithItsPolicy) {
  HttpReply index = http_request(host_->port(), "/");
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.body, kIndex);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index.policy, kPolicy);

  // The application's own routes load index.html; files keep their type.
  EXPECT_EQ(http_request(host_->port(), "/setup").body, kIndex);
  EXPECT_EQ(http_request(host_->port(), "/unlock?x=1").body, kIndex);
  HttpReply script = http_request(host_->port(), "/assets/app.js");
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.body, "console.log('app');\n");
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.policy, kPolicy);
  EXPECT_EQ(http_request(host_->port(), "/assets/missing.js").status, 404u);
  EXPECT_EQ(http_request(host_->port(), "/", http::verb::head).status, 200u);
  EXPECT_EQ(http_request(host_->port(), "/", http::verb::post).status, 405u);
}

TEST_F(HeadlessHost, NeverServesFilesOutsideTheWebBuild) {
  // Each target tries to reach secret.txt: plain "..", percent-encoded dots and slashes in either
  // case, the link, a NUL byte, a broken escape, and a target without a leading '/'. Any of 400,
  // 403 or 404 passes, but the body must never hold SECRET.
  for (const char* target : {
           "/../secret.txt",
           "/assets/../../secret.txt",
           "/%2e%2e/secret.txt",
           "/%2E%2E%2Fsecret.txt",
           "/assets/..%2f..%2fsecret.txt",
           "/./../secret.txt",
           "/..",
           "/leak.txt",  // a link inside the build to a file outside it
           "/assets/%00.js",
           "/%zz",
           "secret.txt",
       }) {
    HttpReply reply = http_request(host_->port(), target);
    EXPECT_TRUE(reply.status == 400 || reply.status == 403 || reply.status == 404)
        << target << " answered " << reply.status;
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << target;
  }
}

TEST_F(HeadlessHost, ServesLocalAssetsOnlyFromTheDesktopDirectory) {
  write_file(desktop() / "photo.png", "PNGDATA");
  fs::create_symlink(tree_.path() / "secret.txt", desktop() / "door.txt");
  // Keeps letters, digits, '-', '_' and '.', and escapes everything else, '/' included: "/home/a
  // b" becomes "%2Fhome%2Fa%20b". Each escape is three characters plus the NUL, which fits hex[4].
  auto encode = [](const fs::path& path) {
    std::string out;
    for (unsigned char c : path.string()) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  auto asset = [&](const fs::path& path, const std::string& token) {
    return http_request(host_->port(), "/asset/" + encode(path) + "?token=" + token);
  };
  const std::string token = host_->token();

  HttpReply photo = asset(desktop() / "photo.png", token);
  EXPECT_EQ(photo.status, 200u);
  EXPECT_EQ(photo.body, "PNGDATA");
  EXPECT_EQ(photo.content_type, "image/png");

  struct Case {
    const char* why;
    fs::path path;
    std::string token;
    unsigned status;
  };
  // All are refused with 403 except the relative path, which is 400; a missing file inside the
  // desktop gets the same 403 as a path outside it, not a 404.
  for (const Case& c : {
           Case{"no token", desktop() / "photo.png", "", 403},
           Case{"wrong token", desktop() / "photo.png", std::string(64, 'f'), 403},
           Case{"outside the desktop", tree_.path() / "secret.txt", token, 403},
           Case{"climbing out", desktop() / ".." / ".." / "secret.txt", token, 403},
           Case{"a link that leads out", desktop() / "door.txt", token, 403},
           Case{"the desktop itself", desktop(), token, 403},
           Case{"missing inside", desktop() / "none.png", token, 403},
           Case{"relative", "photo.png", token, 400},
       }) {
    HttpReply reply = asset(c.path, c.token);
    EXPECT_EQ(reply.status, c.status) << c.why;
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << c.why;
  }
}

TEST_F(HeadlessHost, ScreenlessPluginsAnswerFromTheQueueAndExitEndsTheProcess) {
  // Dialog calls take answers from the queue in order: open gets the path, confirm gets true, and
  // save then finds it empty.
  auto host = start({"--dialog-answers", R"(["/picked/a.txt", true])"}, "plugins");
  auto client = bridge(*host);
  EXPECT_EQ(
      client->call({{"id", 1}, {"cmd", "plugin:dialog|open"}, {"args", {{"multiple", false}}}}),
      answer(1, "/picked/a.txt"));
  EXPECT_EQ(client->call({{"id", 2}, {"cmd", "plugin:dialog|confirm"}}), answer(2, true));
  EXPECT_EQ(client->call({{"id", 3}, {"cmd", "plugin:dialog|save"}}),
            error_answer(3,
                         "no answer for the save dialog: this host has no screen and its "
                         "--dialog-answers queue is empty"));
  EXPECT_EQ(client->call({{"id", 4}, {"cmd", "plugin:notification|is_permission_granted"}}),
            answer(4, true));
  EXPECT_EQ(client->call({{"id", 5}, {"cmd", "plugin:notification|request_permission"}}),
            answer(5, "granted"));
  EXPECT_EQ(client->call({{"id", 6}, {"cmd", "plugin:updater|check"}}), answer(6, nullptr));
  EXPECT_EQ(client->call({{"id", 7}, {"cmd", "plugin:dialog|nope"}}),
            error_answer(7, "unknown command: plugin:dialog|nope"));

  // Sent without waiting for an answer, since the call ends the host; stop() then reports the code
  // given to exit, 3.
  json exit = {{"id", 8}, {"cmd", "plugin:process|exit"}, {"args", {{"code", 3}}}};
  client->send(exit.dump());
  EXPECT_EQ(host->stop(0), 3);
}

}  // namespace
}  // namespace kelvoran::headless
