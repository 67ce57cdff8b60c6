#pragma once

#include <cstdint>
#include <vector>

#include "image/scaled_image.h"

namespace kelvoran {

// Shrinks an image row by row to a smaller size by averaging the source pixels each target
// pixel covers (weighted by alpha, so transparent pixels lend no colour). Holds only one
// target row of sums, so a decoder need never hold the whole source image.
class RowScaler {
 public:
  // REQUIRES: 1 <= target_width <= width, 1 <= target_height <= height.
  RowScaler(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height);

  // The next source row: `width` RGBA pixels. Rows beyond `height` are ignored.
  void add_row(const uint8_t* rgba);

  // The shrunk image; target rows no source row reached stay transparent.
  ScaledImage finish() &&;

 private:
  void flush_band();

  uint32_t width_;
  uint32_t height_;
  uint32_t rows_seen_ = 0;
  uint32_t band_ = 0;  // the target row the current sums belong to
  bool band_empty_ = true;
  // Per target column: alpha-weighted red, green, blue, alpha sum, pixel count.
  std::vector<uint64_t> sums_;
  ScaledImage out_;
};

}  // namespace kelvoran
