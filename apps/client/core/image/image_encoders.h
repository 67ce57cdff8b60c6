#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "image/scaled_image.h"

namespace kelvoran {

// A fresh file of the pixels, RGBA kept.
Result<std::vector<uint8_t>> encode_png(const ScaledImage& image);
// A fresh baseline JPEG of the pixels (alpha dropped).
Result<std::vector<uint8_t>> encode_jpeg(const ScaledImage& image);

}  // namespace kelvoran
