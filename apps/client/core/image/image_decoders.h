#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "image/scaled_image.h"

namespace kelvoran {

// Each decoder reads one whole file held in memory, checks the header's dimensions
// (check_image_dimensions) before decoding any pixel, and answers the image shrunk to
// preview_size. Errors are short reasons for "no preview for {name}: {reason}"; a damaged
// file reads "unreadable image ({detail})". The bytes are hostile: every decoder keeps to the
// library's own bounds and sets its allocation limits where it offers them.
Result<ScaledImage> decode_png_preview(std::span<const uint8_t> file);
Result<ScaledImage> decode_jpeg_preview(std::span<const uint8_t> file);
// The first frame only, drawn on the logical screen.
Result<ScaledImage> decode_gif_preview(std::span<const uint8_t> file);
// The first frame of an animation.
Result<ScaledImage> decode_webp_preview(std::span<const uint8_t> file);

}  // namespace kelvoran
