// Image previews: a 12-megapixel photo and screenshot, decoded, shrunk to 640 px and encoded
// afresh, as file_preview does after reading the file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/image_encoders.h"
#include "image/image_preview.h"
#include "line_reporter.h"

namespace kelvoran {
namespace {

constexpr uint32_t kWidth = 4000;
constexpr uint32_t kHeight = 3000;

// A smooth gradient with some texture, so that neither encoder finds it trivial.
ScaledImage photo_like() {
  ScaledImage image{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4), true};
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &image.rgba[(size_t{y} * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / kWidth);
      p[1] = static_cast<uint8_t>(y * 255 / kHeight);
      p[2] = static_cast<uint8_t>((x ^ y) & 0x3f);
      p[3] = 255;
    }
  }
  return image;
}

void run_preview(benchmark::State& state, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    auto preview = make_image_preview(file);
    if (!preview) throw std::runtime_error(preview.error());
    benchmark::DoNotOptimize(preview->data.data());
  }
  state.counters["source_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

void BM_PreviewJpeg(benchmark::State& state) {
  static const std::vector<uint8_t> file = encode_jpeg(photo_like()).value();
  run_preview(state, file);
}

void BM_PreviewPng(benchmark::State& state) {
  static const std::vector<uint8_t> file = encode_png(photo_like()).value();
  run_preview(state, file);
}

BENCHMARK(BM_PreviewJpeg)->Name("file_preview_jpeg_12mp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewPng)->Name("file_preview_png_12mp")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvoran::bench::LineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
