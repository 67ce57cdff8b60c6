#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/base64.h"

namespace kelvoran::testing {

// Debian's minisign command, driven through the shell: a key pair made for the test run
// (no password) and signatures of files with a chosen trusted comment.
class MinisignTool {
 public:
  // Makes a key pair under `dir`, named `name`.pub and `name`.key.
  MinisignTool(const std::filesystem::path& dir, const std::string& name)
      : public_file_(dir / (name + ".pub")), secret_file_(dir / (name + ".key")) {
    run("minisign -G -W -f -p " + quoted(public_file_) + " -s " + quoted(secret_file_) +
        " >/dev/null");
  }

  // The build setting's form: the base64 of the public-key file.
  std::string public_key_setting() const {
    std::string file = read_text(public_file_);
    return encode_base64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  }

  // The .minisig text of `file` with `trusted_comment`; `legacy` makes the old "Ed" form.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const {
    const std::filesystem::path signature = file.string() + ".minisig";
    std::filesystem::remove(signature);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_file_) + " -m " +
        quoted(file) + " -x " + quoted(signature) + " -t " + quoted(trusted_comment) +
        " >/dev/null");
    return read_text(signature);
  }

  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static std::string quoted(const std::filesystem::path& path) { return quoted(path.string()); }
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static void run(const std::string& command) {
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << "failed (is minisign installed?): " << command;
  }

  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace kelvoran::testing
