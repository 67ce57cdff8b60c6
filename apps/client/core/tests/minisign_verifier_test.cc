#include "crypto/minisign_verifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "crypto/minisign_key.h"
#include "minisign_tool.h"
#include "test_support.h"

namespace kelvoran {
namespace {

using testing::MinisignTool;
using testing::TempDir;

constexpr char kComment[] = "version:1.2.0 platform:linux-x86_64 file:kelvoran-1.2.0.tar.gz";

// Keys and signatures made once by minisign for the whole suite.
class MinisignVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    signer_ = new MinisignTool(dir_->path(), "release");
    foreign_ = new MinisignTool(dir_->path(), "foreign");
    package_ = dir_->path() / "kelvoran-1.2.0.tar.gz";
    std::ofstream(package_, std::ios::binary) << std::string(300000, 'k') << "end";
  }
  static void TearDownTestSuite() {
    delete foreign_;
    delete signer_;
    delete dir_;
  }

  // Verifies `content` in uneven pieces, as a download delivers it.
  static Status verify(const std::string& content, const std::string& signature,
                       const std::string& expected_comment = kComment) {
    auto key = parse_minisign_public_key(signer_->public_key_setting());
    EXPECT_TRUE(key.ok());
    auto verifier = MinisignVerifier::begin(*key, signature);
    if (!verifier) return std::move(verifier).take_error();
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    for (size_t at = 0, piece = 1; at < content.size(); at += piece, piece = piece * 3 + 7) {
      verifier->update(ByteView(bytes + at, std::min(piece, content.size() - at)));
    }
    return verifier->finish(expected_comment);
  }

  static inline TempDir* dir_ = nullptr;
  static inline MinisignTool* signer_ = nullptr;
  static inline MinisignTool* foreign_ = nullptr;
  static inline std::filesystem::path package_;
};

TEST_F(MinisignVerifierTest, AcceptsThePackageSignedForThisRelease) {
  Status verified = verify(MinisignTool::read_text(package_), signer_->sign(package_, kComment));
  EXPECT_TRUE(verified.ok()) << verified.error();
}

TEST_F(MinisignVerifierTest, RefusesEachFaultWithItsOwnText) {
  const std::string content = MinisignTool::read_text(package_);
  const std::string good = signer_->sign(package_, kComment);
  struct Case {
    const char* name;
    std::function<Status()> run;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"tampered byte",
       [&] {
         std::string tampered = content;
         tampered[123456] ^= 0x01;
         return verify(tampered, good);
       },
       "update signature does not match the package"},
      {"foreign key", [&] { return verify(content, foreign_->sign(package_, kComment)); },
       "update signature was made by another key"},
      {"legacy Ed form",
       [&] { return verify(content, signer_->sign(package_, kComment, /*legacy=*/true)); },
       "update signature uses the legacy Ed form"},
      {"edited trusted comment",
       [&] {
         std::string edited = good;
         edited.replace(edited.find("1.2.0"), 5, "9.9.9");
         return verify(content, edited,
                       "version:9.9.9 platform:linux-x86_64 "
                       "file:kelvoran-1.2.0.tar.gz");
       },
       "update signature's trusted comment is not signed by the key"},
      {"not a signature", [&] { return verify(content, "hello\nworld\n"); },
       "update signature does not parse"},
      {"signature line cut",
       [&] {
         std::string cut = good;
         cut.erase(cut.find("\ntrusted comment") - 20, 10);
         return verify(content, cut);
       },
       "update signature does not parse"},
      {"older version signed",
       [&] {
         return verify(content, signer_->sign(package_,
                                              "version:1.1.0 platform:linux-x86_64 "
                                              "file:kelvoran-1.2.0.tar.gz"));
       },
       "update signature names another release"},
      {"other platform signed",
       [&] {
         return verify(content, signer_->sign(package_,
                                              "version:1.2.0 platform:darwin-aarch64 "
                                              "file:kelvoran-1.2.0.tar.gz"));
       },
       "update signature names another release"},
      {"other file signed",
       [&] {
         return verify(content, signer_->sign(package_,
                                              "version:1.2.0 platform:linux-x86_64 "
                                              "file:kelvoran-1.1.0.tar.gz"));
       },
       "update signature names another release"},
  };
  for (const Case& c : cases) {
    Status verified = c.run();
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

TEST(MinisignPublicKeyTest, ReadsOnlyTheTwoLineKeyFile) {
  TempDir dir;
  MinisignTool tool(dir.path(), "k");
  const std::string setting = tool.public_key_setting();
  ASSERT_EQ(setting.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(setting).ok());

  const std::string file = MinisignTool::read_text(dir.path() / "k.pub");
  const std::string key_line = file.substr(file.find('\n') + 1);
  auto as_setting = [](const std::string& text) {
    return encode_base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  };
  for (const std::string& bad : {std::string("not base64!"), as_setting(key_line),
                                 as_setting("untrusted comment: x\nRWQ=\n"), std::string()}) {
    auto key = parse_minisign_public_key(bad);
    ASSERT_FALSE(key.ok()) << bad;
    EXPECT_EQ(key.error(), "update public key is not a minisign public key");
  }
}

}  // namespace
}  // namespace kelvoran
