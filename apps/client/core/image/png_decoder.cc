// PNG through libpng. Its errors arrive by longjmp, so the function that calls setjmp keeps
// every C++ object it owns outside its own frame (in PngDecode), constructed beforehand.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/image_decoders.h"
#include "image/preview_limits.h"
#include "image/row_scaler.h"

namespace kelvoran {
namespace {

// libpng's own cap on ancillary chunks it keeps in memory (text, ICC profiles).
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

struct PngDecode {
  std::span<const uint8_t> file;
  size_t offset = 0;
  char message[160] = {};
  std::string refusal;  // a limit refused the image (not a libpng error)
  std::optional<RowScaler> scaler;
  std::vector<uint8_t> rows;  // one row, or the whole image when interlaced
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngDecode() = default;
  PngDecode(const PngDecode&) = delete;
  PngDecode& operator=(const PngDecode&) = delete;
  ~PngDecode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* decode = static_cast<PngDecode*>(png_get_error_ptr(png));
  std::snprintf(decode->message, sizeof decode->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_png_bytes(png_structp png, png_bytep out, size_t length) {
  auto* decode = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (decode->file.size() - decode->offset < length) png_error(png, "file ends early");
  std::memcpy(out, decode->file.data() + decode->offset, length);
  decode->offset += length;
}

// True when the image was read into decode->scaler; false on a libpng error (in
// decode->message) or a refusal (in decode->refusal).
bool read_png(PngDecode* decode) {
  png_structp png = decode->png;
  png_infop info = decode->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, decode, read_png_bytes);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (Status s = check_image_dimensions(width, height); !s) {
    decode->refusal = s.error();
    return false;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) png_error(png, "unexpected row layout");

  const ImageSize target = preview_size(width, height);
  decode->scaler.emplace(width, height, target.width, target.height);
  const size_t row_bytes = size_t{width} * 4;
  if (passes == 1) {
    decode->rows.resize(row_bytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, decode->rows.data(), nullptr);
      decode->scaler->add_row(decode->rows.data());
    }
  } else {
    // Interlaced rows are only whole after the last pass; the pixel limit bounds this.
    decode->rows.resize(row_bytes * height);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, decode->rows.data() + row_bytes * y, nullptr);
      }
    }
    for (png_uint_32 y = 0; y < height; ++y) {
      decode->scaler->add_row(decode->rows.data() + row_bytes * y);
    }
  }
  return true;
}

// The size IHDR claims, checked before libpng reads further: IHDR must come first, right
// after the 8-byte signature (libpng refuses any other order).
Status check_header_dimensions(std::span<const uint8_t> file) {
  if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return ok_status();
  auto word = [&file](size_t at) {
    return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
           uint32_t{file[at + 3]};
  };
  return check_image_dimensions(word(16), word(20));
}

}  // namespace

Result<ScaledImage> decode_png_preview(std::span<const uint8_t> file) {
  if (Status s = check_header_dimensions(file); !s) return std::move(s).take_error();
  PngDecode decode;
  decode.file = file;
  decode.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode, on_png_error, on_png_warning);
  if (decode.png == nullptr) return fail("out of memory");
  decode.info = png_create_info_struct(decode.png);
  if (decode.info == nullptr) return fail("out of memory");
  if (!read_png(&decode)) {
    if (!decode.refusal.empty()) return fail(decode.refusal);
    return fail(std::string("unreadable image (") + decode.message + ")");
  }
  return std::move(*decode.scaler).finish();
}

}  // namespace kelvoran
