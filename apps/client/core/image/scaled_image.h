#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvoran {

// Decoded pixels at preview size: 8-bit RGBA, rows top to bottom, no padding
// (width * height * 4 bytes, colour not premultiplied).
struct ScaledImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  // False when any pixel is not fully opaque: such previews are encoded as PNG.
  bool opaque = true;
};

}  // namespace kelvoran
