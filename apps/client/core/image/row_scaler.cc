/*
 * Box-filter downscaling over streamed rows. add_row maps each source row to a target row (band_)
 * and each pixel to a target column, adding alpha-weighted colour, alpha and count to sums_. When
 * the band changes, flush_band turns the sums into one output row and zeroes them. finish flushes
 * the last band and clears opaque if any alpha is below 255. Rows must arrive top to bottom, since
 * each band is written once.
 */
#include "image/row_scaler.h"

#include <cassert>

namespace kelvoran {
namespace {
constexpr size_t kSumsPerColumn = 5;
}

RowScaler::RowScaler(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height)
    : width_(width), height_(height), sums_(size_t{target_width} * kSumsPerColumn, 0) {
  assert(target_width >= 1 && target_width <= width && "target wider than the source");
  assert(target_height >= 1 && target_height <= height && "target taller than the source");
  out_.width = target_width;
  out_.height = target_height;
  out_.rgba.assign(size_t{target_width} * target_height * 4, 0);
}

void RowScaler::add_row(const uint8_t* rgba) {
  if (rows_seen_ >= height_) return;
  // Source row y falls in target row y × target height / height; for example, row 500 of 1000
  // shrunk to 640 lands in row 320.
  const auto band = static_cast<uint32_t>(uint64_t{rows_seen_} * out_.height / height_);
  if (band != band_) flush_band();
  band_ = band;
  ++rows_seen_;
  band_empty_ = false;
  const uint64_t target_width = out_.width;
  for (uint64_t x = 0; x < width_; ++x) {
    const uint8_t* pixel = rgba + x * 4;
    uint64_t* sum = &sums_[(x * target_width / width_) * kSumsPerColumn];
    const uint64_t alpha = pixel[3];
    sum[0] += pixel[0] * alpha;
    sum[1] += pixel[1] * alpha;
    sum[2] += pixel[2] * alpha;
    sum[3] += alpha;
    sum[4] += 1;
  }
}

void RowScaler::flush_band() {
  if (band_empty_) return;
  uint8_t* row = &out_.rgba[size_t{band_} * out_.width * 4];
  for (size_t x = 0; x < out_.width; ++x) {
    uint64_t* sum = &sums_[x * kSumsPerColumn];
    // Colour divides by the alpha total, so transparent pixels weigh nothing, and a fully
    // transparent cell keeps colour 0. Alpha is the rounded mean per pixel: alphas 255 and 0 give
    // (255 + 1) / 2 = 128.
    if (sum[3] > 0) {
      for (int c = 0; c < 3; ++c)
        row[x * 4 + c] = static_cast<uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
    }
    row[x * 4 + 3] = static_cast<uint8_t>((sum[3] + sum[4] / 2) / sum[4]);
    for (size_t i = 0; i < kSumsPerColumn; ++i) sum[i] = 0;
  }
  band_empty_ = true;
}

ScaledImage RowScaler::finish() && {
  flush_band();
  for (size_t i = 3; i < out_.rgba.size(); i += 4) {
    if (out_.rgba[i] != 255) {
      out_.opaque = false;
      break;
    }
  }
  return std::move(out_);
}

}  // namespace kelvoran
