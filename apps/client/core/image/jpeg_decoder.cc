// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so the function that calls setjmp
// keeps every C++ object it owns outside its own frame (in JpegDecode).

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <optional>
#include <string>
#include <vector>

#include "image/image_decoders.h"
#include "image/preview_limits.h"
#include "image/row_scaler.h"

namespace kelvoran {
namespace {

// What the decoder may allocate in all (a progressive image keeps every coefficient).
constexpr long kMaxDecoderMemory = 256l << 20;

// Everything read_jpeg touches lives here, in decode_jpeg_preview's frame, so a longjmp out of
// libjpeg leaves each member intact for the caller to read and later destroy.
struct JpegDecode {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump;
  // Set only after jpeg_create_decompress returns, so the destructor never destroys a decompressor
  // that was never created.
  bool created = false;
  char message[JMSG_LENGTH_MAX] = {};
  std::string refusal;
  std::optional<RowScaler> scaler;
  std::vector<uint8_t> row;

  JpegDecode() = default;
  JpegDecode(const JpegDecode&) = delete;
  JpegDecode& operator=(const JpegDecode&) = delete;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Replaces libjpeg's default error_exit, which would end the process: it formats the library's
// text into decode->message and jumps back to the setjmp in read_jpeg, which then returns false.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* decode = static_cast<JpegDecode*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, decode->message);
  std::longjmp(decode->jump, 1);
}

// Warnings and trace output are discarded rather than printed; only error_exit ends a decode.
void on_jpeg_message(j_common_ptr, int) {}

// The largest DCT scaling (1/8, 1/4, 1/2) that still leaves at least `target` pixels.
unsigned scale_denominator(const jpeg_decompress_struct& cinfo, ImageSize target) {
  // Side lengths round up, as libjpeg's scaled output does. For 4000×3000 with target 640×480, 1/8
  // gives 500, below 640, so 1/4 (1000×750) is chosen.
  for (unsigned denominator : {8u, 4u, 2u}) {
    if ((cinfo.image_width + denominator - 1) / denominator >= target.width &&
        (cinfo.image_height + denominator - 1) / denominator >= target.height) {
      return denominator;
    }
  }
  // No reduction keeps both sides at least the target size, so the image decodes at full size.
  return 1;
}

// Adobe writes CMYK inverted; other writers do not.
void cmyk_to_rgba(uint8_t* pixels, size_t count, bool inverted) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    // Uninverted channels are flipped first, so in both cases 255 means no ink. Each channel times
    // k / 255 then gives red, green and blue; for example, c 200 with k 128 gives red 100.
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    p[0] = static_cast<uint8_t>(c * k / 255);
    p[1] = static_cast<uint8_t>(m * k / 255);
    p[2] = static_cast<uint8_t>(y * k / 255);
    p[3] = 255;
  }
}

bool read_jpeg(JpegDecode* decode, std::span<const uint8_t> file) {
  jpeg_decompress_struct* cinfo = &decode->cinfo;
  // setjmp returns nonzero only when on_jpeg_error jumps back; any libjpeg call below may do that.
  if (setjmp(decode->jump)) return false;
  jpeg_create_decompress(cinfo);
  decode->created = true;
  cinfo->client_data = decode;
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(cinfo, TRUE);
  // Dimensions are checked from the header alone, before jpeg_start_decompress sets up the image.
  // The reason travels in refusal, not message.
  if (Status s = check_image_dimensions(cinfo->image_width, cinfo->image_height); !s) {
    decode->refusal = s.error();
    return false;
  }
  const ImageSize target = preview_size(cinfo->image_width, cinfo->image_height);
  cinfo->scale_num = 1;
  cinfo->scale_denom = scale_denominator(*cinfo, target);
  // CMYK and YCCK sources come out as CMYK, with libjpeg converting YCCK. They are turned into
  // RGBA per row below, and every other colour space comes out as RGBA directly.
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  // The row buffer assumes four bytes per pixel. error_exit jumps away, so this call does not
  // return.
  if (cinfo->output_components != 4) {
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  const uint32_t width = cinfo->output_width;
  const uint32_t height = cinfo->output_height;
  // The DCT-scaled output is averaged down the rest of the way; min keeps RowScaler's requirement
  // that the target is no larger than its source.
  decode->scaler.emplace(width, height, std::min(target.width, width),
                         std::min(target.height, height));
  decode->row.resize(size_t{width} * 4);
  while (cinfo->output_scanline < height) {
    JSAMPROW rows[1] = {decode->row.data()};
    // A short read stops the loop, and target rows that no source row reached stay transparent.
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
    if (cmyk) cmyk_to_rgba(decode->row.data(), width, cinfo->saw_Adobe_marker);
    decode->scaler->add_row(decode->row.data());
  }
  return true;
}

}  // namespace

Result<ScaledImage> decode_jpeg_preview(std::span<const uint8_t> file) {
  JpegDecode decode;
  // The hooks go in before read_jpeg, so even jpeg_create_decompress reports through on_jpeg_error
  // and finds decode through client_data.
  decode.cinfo.err = jpeg_std_error(&decode.errors);
  decode.errors.error_exit = on_jpeg_error;
  decode.errors.emit_message = on_jpeg_message;
  decode.cinfo.client_data = &decode;
  if (!read_jpeg(&decode, file)) {
    if (!decode.refusal.empty()) return fail(decode.refusal);
    return fail(std::string("unreadable image (") + decode.message + ")");
  }
  // A true return means read_jpeg got past emplacing scaler.
  return std::move(*decode.scaler).finish();
}

}  // namespace kelvoran
