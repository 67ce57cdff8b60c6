// file_preview: received images re-encoded at preview size, and everything it must refuse.
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/base64.h"
#include "downloads_fixture.h"
#include "image/image_decoders.h"
#include "image/image_encoders.h"
#include "image/image_preview.h"

namespace kelvoran::testing {
namespace {

using Bytes8 = std::vector<uint8_t>;

// Left half red, right half blue; the bottom quarter transparent when `hole` is set.
ScaledImage two_tone(uint32_t width, uint32_t height, bool hole = false) {
  // The pixel vector starts zeroed, so green stays 0; the fourth field is true only when there is
  // no hole.
  ScaledImage image{width, height, Bytes8(size_t{width} * height * 4), !hole};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image.rgba[(size_t{y} * width + x) * 4];
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;
      p[2] = left ? 0 : 255;
      // The transparent rows start at height * 3 / 4, so rows 150 to 199 for a height of 200.
      p[3] = hole && y >= height * 3 / 4 ? 0 : 255;
    }
  }
  return image;
}

Bytes8 png_file(uint32_t width, uint32_t height) {
  return encode_png(two_tone(width, height)).value();
}

void append_png_bytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes8*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Adam7-interlaced, whose rows are whole only after the last pass.
Bytes8 interlaced_png_file(uint32_t width, uint32_t height) {
  // Written with libpng directly so the interlace method can be set; the row pointers index into
  // the two-tone pixels, which are written with no transform.
  ScaledImage image = two_tone(width, height);
  Bytes8 bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, append_png_bytes, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = &image.rgba[size_t{y} * width * 4];
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

Bytes8 jpeg_file(uint32_t width, uint32_t height) {
  return encode_jpeg(two_tone(width, height)).value();
}

Bytes8 webp_file(uint32_t width, uint32_t height) {
  ScaledImage image = two_tone(width, height);
  uint8_t* out = nullptr;
  // Lossy quality 90 with a stride of four bytes per pixel; libwebp owns the output buffer, so it
  // is copied and then freed with WebPFree.
  size_t size = WebPEncodeRGBA(image.rgba.data(), static_cast<int>(width), static_cast<int>(height),
                               static_cast<int>(width * 4), 90, &out);
  Bytes8 bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

int append_bytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes8*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Colour 0 red, 1 blue, 2 transparent (bottom quarter), as two_tone(..., true).
Bytes8 gif_file(uint32_t width, uint32_t height) {
  Bytes8 bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, append_bytes, &error);
  // Entry 2 is green but is marked transparent below, so a decoder that ignored transparency would
  // give green, opaque bottom pixels and fail the alpha check.
  GifColorType colors[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, map),
            GIF_OK);
  // Disposal unspecified, no user input, zero delay, and colour index 2 as transparent.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, 2};
  GifByteType extension[4];
  size_t length = EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false,
                             nullptr),
            GIF_OK);
  Bytes8 row(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The same bottom quarter as the hole in two_tone, so the preview can be checked the same
      // way.
      row[x] = y >= height * 3 / 4 ? 2 : (x < width / 2 ? 0 : 1);
    }
    EGifPutLine(gif, row.data(), static_cast<int>(width));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

// A PNG signature and a valid IHDR claiming that size, and nothing else: decoding it would
// fail, so only a check of the header before decoding can give the size refusal.
Bytes8 png_header_only(uint32_t width, uint32_t height) {
  // The 8-byte PNG signature, then the IHDR data length, 13.
  Bytes8 bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  Bytes8 chunk = {'I', 'H', 'D', 'R'};
  for (uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      chunk.push_back(static_cast<uint8_t>(side >> shift));
  }
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0.
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  // The CRC covers the chunk type and data but not the length, as PNG requires, so a reader
  // accepts the header and the refusal comes from the size alone.
  const uLong crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(crc >> shift));
  return bytes;
}

void write_bytes(const std::filesystem::path& path, const Bytes8& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

// The pixels of an answered preview, decoded again (already small, so not shrunk further).
ScaledImage decoded_preview(const json& preview) {
  auto data = decode_base64(preview["data"].get<std::string>());
  // On failure the image is empty with zero width, so the ASSERTs after the call fail instead of
  // reading pixels.
  if (!data) return {};
  Bytes8 bytes(data->begin(), data->end());
  auto image =
      preview["mime"] == "image/png" ? decode_png_preview(bytes) : decode_jpeg_preview(bytes);
  return image ? std::move(image).value() : ScaledImage{};
}

const uint8_t* pixel_at(const ScaledImage& image, uint32_t x, uint32_t y) {
  return &image.rgba[(size_t{y} * image.width + x) * 4];
}

using FilePreviewTest = DownloadsFixture;

struct PreviewCase {
  const char* name;
  Bytes8 (*make)(uint32_t, uint32_t);
  uint32_t width, height;
  const char* mime;
  uint32_t preview_width, preview_height;
  bool transparent_bottom;
};

TEST_F(FilePreviewTest, ShrinksEachFormatKeepingItsAspectAndColours) {
  const PreviewCase cases[] = {
      {"wide.png", png_file, 1000, 500, "image/png", 640, 320, false},
      {"interlaced.png", interlaced_png_file, 900, 900, "image/png", 640, 640, false},
      {"tall.JPG", jpeg_file, 480, 1200, "image/jpeg", 256, 640, false},
      {"small.gif", gif_file, 300, 200, "image/png", 300, 200, true},
      {"photo.webp", webp_file, 2000, 1000, "image/jpeg", 640, 320, false},
  };
  // The longest side is capped at 640 and the other scales in proportion, so 480 × 1200 gives 480
  // * 640 / 1200 = 256 wide; 300 × 200 is already small and kept. In these cases the GIF is
  // answered as PNG and the WebP as JPEG, and an uppercase ".JPG" is accepted.
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(downloads() / c.name, c.make(c.width, c.height));
    json preview = call("file_preview", {{"path", (downloads() / c.name).string()}});
    EXPECT_EQ(preview["mime"], c.mime);
    EXPECT_EQ(preview["width"], c.preview_width);
    EXPECT_EQ(preview["height"], c.preview_height);

    ScaledImage image = decoded_preview(preview);
    ASSERT_EQ(image.width, c.preview_width);
    ASSERT_EQ(image.height, c.preview_height);
    // Samples an eighth of the width in from each edge and a quarter down, away from the colour
    // boundary and the transparent rows; the loose thresholds leave room for JPEG and scaling
    // error.
    const uint8_t* left = pixel_at(image, image.width / 8, image.height / 4);
    const uint8_t* right = pixel_at(image, image.width * 7 / 8, image.height / 4);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
    const uint8_t* bottom = pixel_at(image, image.width / 8, image.height - 1);
    // Only the GIF case keeps alpha 0 in its last row.
    EXPECT_EQ(bottom[3], c.transparent_bottom ? 0 : 255);
  }
}

TEST_F(FilePreviewTest, RefusesWhatItMustNotDecode) {
  // 50000 × 50000 is 2.5 billion pixels, over 40 megapixels, and the file has no image data to
  // decode.
  write_bytes(downloads() / "huge.png", png_header_only(50'000, 50'000));
  write_file(downloads() / "notes.png", "just some text, not an image\n");
  write_bytes(downloads() / "cut.png", [] {
    Bytes8 bytes = png_file(64, 64);
    bytes.resize(bytes.size() / 2);
    return bytes;
  }());
  {
    // 65 MiB, sparse: refused by its size before anything is read.
    std::ofstream big(downloads() / "big.png", std::ios::binary);
    // Seeking to 65 MiB − 1 and writing one byte sets the size without writing data; all the bytes
    // are zero, so only a size check that runs before the format check gives the size error.
    big.seekp((65 << 20) - 1);
    big.put('\0');
  }
  write_bytes(outside() / "away.png", png_file(10, 10));
  std::filesystem::create_symlink(outside() / "away.png", downloads() / "link.png");

  // Paths outside downloads, a link leading out, a climb out through "..", a missing file and the
  // downloads directory itself all get the same refusal, naming the last component of the path as
  // given.
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {downloads() / "huge.png",
       "no preview for huge.png: image is over 40 megapixels (50000 × 50000)"},
      {downloads() / "big.png", "no preview for big.png: file is over 64 MiB"},
      {downloads() / "notes.png", "no preview for notes.png: not a PNG, JPEG, GIF or WebP image"},
      {outside() / "away.png", "no preview for away.png: not in the downloads directory"},
      {downloads() / "link.png", "no preview for link.png: not in the downloads directory"},
      {downloads() / ".." / "Desktop" / ".." / "x.png",
       "no preview for x.png: not in the downloads directory"},
      {downloads() / "missing.png", "no preview for missing.png: not in the downloads directory"},
      {downloads(), "no preview for Desktop: not in the downloads directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_error("file_preview", {{"path", c.path.string()}}), c.error) << c.path;
  }
  // A NUL in the path is refused before any file name is formed.
  EXPECT_EQ(call_error("file_preview", {{"path", std::string("a\0b.png", 7)}}),
            "path contains a NUL character");
  // cut.png starts as a valid PNG; the decoder's own message follows the prefix, so only the
  // prefix is compared.
  EXPECT_TRUE(call_error("file_preview", {{"path", (downloads() / "cut.png").string()}})
                  .starts_with("no preview for cut.png: unreadable image ("));
}

}  // namespace
}  // namespace kelvoran::testing
