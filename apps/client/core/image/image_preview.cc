#include "image/image_preview.h"

#include <cstring>

#include "image/image_decoders.h"
#include "image/image_encoders.h"

namespace kelvoran {
namespace {

enum class ImageFormat { kPng, kJpeg, kGif, kWebp, kOther };

bool starts_with(std::span<const uint8_t> file, size_t offset, const char* magic) {
  const size_t length = std::strlen(magic);
  return file.size() >= offset + length && std::memcmp(file.data() + offset, magic, length) == 0;
}

ImageFormat sniff(std::span<const uint8_t> file) {
  if (starts_with(file, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (starts_with(file, 0, "\xff\xd8\xff")) return ImageFormat::kJpeg;
  if (starts_with(file, 0, "GIF87a") || starts_with(file, 0, "GIF89a")) return ImageFormat::kGif;
  if (starts_with(file, 0, "RIFF") && starts_with(file, 8, "WEBP")) return ImageFormat::kWebp;
  return ImageFormat::kOther;
}

}  // namespace

Result<ImagePreview> make_image_preview(std::span<const uint8_t> file) {
  const ImageFormat format = sniff(file);
  Result<ScaledImage> image = fail("not a PNG, JPEG, GIF or WebP image");
  switch (format) {
    case ImageFormat::kPng:
      image = decode_png_preview(file);
      break;
    case ImageFormat::kJpeg:
      image = decode_jpeg_preview(file);
      break;
    case ImageFormat::kGif:
      image = decode_gif_preview(file);
      break;
    case ImageFormat::kWebp:
      image = decode_webp_preview(file);
      break;
    case ImageFormat::kOther:
      break;
  }
  if (!image) return std::move(image).take_error();

  const bool lossless = format == ImageFormat::kPng || format == ImageFormat::kGif;
  const bool as_png = lossless || !image->opaque;
  auto encoded = as_png ? encode_png(*image) : encode_jpeg(*image);
  if (!encoded) return std::move(encoded).take_error();
  return ImagePreview{as_png ? "image/png" : "image/jpeg", image->width, image->height,
                      std::move(encoded).value()};
}

}  // namespace kelvoran
