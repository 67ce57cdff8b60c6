// libpng reports errors by longjmp; the function that calls setjmp owns nothing itself.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "image/image_encoders.h"

namespace kelvoran {
namespace {

// Holds the image, the bytes written so far and the libpng structs, so write_png's frame owns
// nothing a longjmp could skip. The destructor passes info only when it was created.
struct PngEncode {
  const ScaledImage* image = nullptr;
  std::vector<uint8_t> out;
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngEncode() = default;
  PngEncode(const PngEncode&) = delete;
  PngEncode& operator=(const PngEncode&) = delete;
  ~PngEncode() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Jumps back to write_png's setjmp. The text is dropped because encode_png reports one fixed
// message.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// libpng's output callback appends each piece of compressed output to out, which becomes the whole
// encoded file.
void write_bytes(png_structp png, png_bytep data, size_t length) {
  auto* encode = static_cast<PngEncode*>(png_get_io_ptr(png));
  encode->out.insert(encode->out.end(), data, data + length);
}

// Everything already sits in out, so a flush has nothing to do.
void flush_nothing(png_structp) {}

bool write_png(PngEncode* encode) {
  png_structp png = encode->png;
  png_infop info = encode->info;
  if (setjmp(png_jmpbuf(png))) return false;
  const ScaledImage& image = *encode->image;
  png_set_write_fn(png, encode, write_bytes, flush_nothing);
  // 8-bit RGBA without interlacing matches ScaledImage's layout, so row y is passed as is,
  // starting at byte y × width × 4.
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.rgba.data() + size_t{y} * image.width * 4);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const ScaledImage& image) {
  PngEncode encode;
  encode.image = &image;
  // No error pointer is needed: on_error reaches the jump buffer through png itself.
  encode.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (encode.png == nullptr) return fail("out of memory");
  encode.info = png_create_info_struct(encode.png);
  if (encode.info == nullptr) return fail("out of memory");
  if (!write_png(&encode)) return fail("could not encode the preview");
  return std::move(encode.out);
}

}  // namespace kelvoran
