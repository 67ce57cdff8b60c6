#include "qt_image_preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/base64.h"
#include "host_commands.h"

namespace kelvoran::host {
namespace {

namespace fs = std::filesystem;

// A home of its own whose desktop is the downloads directory.
void append_chunk(std::string& png, const char* type, const std::string& data) {
  auto append_word = [&png](uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(word >> shift));
  };
  append_word(static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  append_word(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A well-formed PNG claiming that size whose pixel data is garbage: decoding it fails, so
// only a check of the header's size before decoding gives the size refusal.
std::string png_claiming(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(side >> shift));
  }
  header += std::string("\x08\x06\x00\x00\x00", 5);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", "not deflate data");
  append_chunk(png, "IEND", "");
  return png;
}

class QtPreviewTest : public ::testing::Test {
 protected:
  QtPreviewTest() {
    char pattern[] = "/tmp/kelvoran-qt-preview-XXXXXX";
    root_ = fs::path(mkdtemp(pattern));
    if (const char* home = getenv("HOME")) old_home_ = home;
    setenv("HOME", root_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(root_ / "Desktop");
    downloads_ = fs::canonical(root_ / "Desktop");
    limit_image_allocations();
  }
  ~QtPreviewTest() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    fs::remove_all(root_);
  }

  // Left half red, right half blue.
  void save_two_tone(const fs::path& path, int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    }
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format));
  }

  Result<json> preview(const fs::path& path) {
    const HostCommand* command = find_host_command("file_preview");
    EXPECT_NE(command, nullptr);
    return run_host_command(*command, {{"path", path.string()}});
  }

  fs::path root_;
  fs::path downloads_;
  std::optional<std::string> old_home_;
};

TEST_F(QtPreviewTest, ReencodesAtPreviewSizeKeepingTheColours) {
  const struct {
    const char* name;
    const char* format;
    int width, height;
    const char* mime;
    int preview_width, preview_height;
  } cases[] = {
      {"wide.png", "PNG", 1200, 300, "image/png", 640, 160},
      {"tall.jpg", "JPEG", 500, 1000, "image/jpeg", 320, 640},
      {"small.bmp", "BMP", 100, 50, "image/png", 100, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_two_tone(downloads_ / c.name, c.width, c.height, c.format);
    auto answer = preview(downloads_ / c.name);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["mime"], c.mime);
    EXPECT_EQ((*answer)["width"], c.preview_width);
    EXPECT_EQ((*answer)["height"], c.preview_height);
    auto bytes = decode_base64((*answer)["data"].get<std::string>());
    ASSERT_TRUE(bytes.has_value());
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()),
                                    static_cast<int>(bytes->size()));
    ASSERT_EQ(image.size(), QSize(c.preview_width, c.preview_height));
    const QColor left = image.pixelColor(c.preview_width / 8, c.preview_height / 2);
    const QColor right = image.pixelColor(c.preview_width * 7 / 8, c.preview_height / 2);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);
  }
}

TEST_F(QtPreviewTest, RefusesWhatTheCoreRefuses) {
  const std::string huge = png_claiming(50'000, 50'000);
  std::ofstream(downloads_ / "huge.png", std::ios::binary) << huge;
  std::ofstream(downloads_ / "notes.png") << "not an image at all\n";
  {
    std::ofstream big(downloads_ / "big.png", std::ios::binary);
    big.seekp((65 << 20) - 1);
    big.put('\0');
  }
  save_two_tone(root_ / "away.png", 10, 10, "PNG");

  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {downloads_ / "huge.png",
       "no preview for huge.png: image is over 40 megapixels (50000 × 50000)"},
      {downloads_ / "big.png", "no preview for big.png: file is over 64 MiB"},
      {downloads_ / "notes.png",
       "no preview for notes.png: not a PNG, JPEG, GIF, WebP or BMP image"},
      {root_ / "away.png", "no preview for away.png: not in the downloads directory"},
  };
  for (const auto& c : cases) {
    auto answer = preview(c.path);
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error(), c.error);
  }
  const HostCommand* command = find_host_command("file_preview");
  ASSERT_NE(command, nullptr);
  auto missing = run_host_command(*command, json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command file_preview missing required key path");
}

}  // namespace
}  // namespace kelvoran::host
