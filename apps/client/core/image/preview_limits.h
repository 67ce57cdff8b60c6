#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace kelvoran {

// Previews are made only of files and images this small, so that a hostile file cannot make
// the decoders hold more than a few hundred MiB.
inline constexpr uint64_t kMaxPreviewFileBytes = 64ull << 20;
inline constexpr uint64_t kMaxPreviewPixels = 40'000'000;
// The longer side of every preview, at most.
inline constexpr uint32_t kPreviewLongSide = 640;

// "image is empty" or "image is over 40 megapixels ({w} × {h})" when the header's dimensions
// are refused. Checked before any pixel is decoded.
Status check_image_dimensions(uint64_t width, uint64_t height);

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The preview's size for a source of that size: the same aspect, the longer side at most
// kPreviewLongSide, never larger than the source, each side at least 1.
// REQUIRES: width and height are at least 1.
ImageSize preview_size(uint32_t width, uint32_t height);

}  // namespace kelvoran
