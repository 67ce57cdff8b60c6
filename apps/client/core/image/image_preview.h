#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvoran {

// A freshly encoded image to show in place of a received one, which the view never decodes.
struct ImagePreview {
  std::string mime;  // "image/png" or "image/jpeg"
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

// The preview of a whole image file held in memory: PNG, JPEG, GIF (first frame) or WebP
// (first frame), recognised by content rather than name, shrunk to preview_size. Encoded as
// PNG when the source is lossless (PNG, GIF) or the preview is not opaque, else as JPEG.
// Errors are reasons for "no preview for {name}: {reason}" ("not a PNG, JPEG, GIF or WebP
// image", the decoders' texts).
Result<ImagePreview> make_image_preview(std::span<const uint8_t> file);

}  // namespace kelvoran
