#include "image/preview_limits.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace kelvoran {

Status check_image_dimensions(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fail("image is empty");
  // Each side is below 2^32 in every format read here, so the product cannot overflow.
  if (width * height > kMaxPreviewPixels) {
    return fail("image is over 40 megapixels (" + std::to_string(width) + " × " +
                std::to_string(height) + ")");
  }
  return ok_status();
}

ImageSize preview_size(uint32_t width, uint32_t height) {
  assert(width > 0 && height > 0 && "preview of an empty image");
  const uint64_t longer = std::max(width, height);
  if (longer <= kPreviewLongSide) return {width, height};
  auto scale = [longer](uint64_t side) {
    // Rounded to the nearest pixel, never below one.
    return static_cast<uint32_t>(
        std::max<uint64_t>(1, (side * kPreviewLongSide + longer / 2) / longer));
  };
  return {scale(width), scale(height)};
}

}  // namespace kelvoran
