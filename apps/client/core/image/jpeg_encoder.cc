// libjpeg reports errors through error_exit; ours longjmps back to a function that owns
// nothing itself.

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>

#include "image/image_encoders.h"

namespace kelvoran {
namespace {

constexpr int kQuality = 85;

struct JpegEncode {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump;
  bool created = false;
  unsigned char* buffer = nullptr;  // malloc'd by jpeg_mem_dest
  unsigned long size = 0;

  JpegEncode() = default;
  JpegEncode(const JpegEncode&) = delete;
  JpegEncode& operator=(const JpegEncode&) = delete;
  ~JpegEncode() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

void on_error(j_common_ptr cinfo) {
  std::longjmp(static_cast<JpegEncode*>(cinfo->client_data)->jump, 1);
}

bool write_jpeg(JpegEncode* encode, const ScaledImage* image) {
  jpeg_compress_struct* cinfo = &encode->cinfo;
  if (setjmp(encode->jump)) return false;
  jpeg_create_compress(cinfo);
  encode->created = true;
  jpeg_mem_dest(cinfo, &encode->buffer, &encode->size);
  cinfo->image_width = image->width;
  cinfo->image_height = image->height;
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, kQuality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row[1] = {const_cast<uint8_t*>(image->rgba.data()) +
                       size_t{cinfo->next_scanline} * image->width * 4};
    jpeg_write_scanlines(cinfo, row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> encode_jpeg(const ScaledImage& image) {
  JpegEncode encode;
  encode.cinfo.err = jpeg_std_error(&encode.errors);
  encode.errors.error_exit = on_error;
  encode.cinfo.client_data = &encode;
  if (!write_jpeg(&encode, &image)) return fail("could not encode the preview");
  return std::vector<uint8_t>(encode.buffer, encode.buffer + encode.size);
}

}  // namespace kelvoran
