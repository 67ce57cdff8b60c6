#include "qt_image_preview.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "base/base64.h"
#include "commands/preview_request.h"
#include "image/preview_limits.h"

namespace kelvoran::host {
namespace {

constexpr int kJpegQuality = 85;

// One preview at a time: each may hold a 64 MiB file and the reader's buffers, and the
// bridge runs several calls at once.
std::mutex preview_mutex;

bool is_preview_format(const QByteArray& format) {
  static constexpr std::array<const char*, 5> kFormats{"png", "jpeg", "gif", "webp", "bmp"};
  for (const char* known : kFormats) {
    if (format == known) return true;
  }
  return false;
}

Result<QByteArray> encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return fail("could not encode the preview");
  QImageWriter writer(&buffer, format);
  if (std::string_view(format) == "jpeg") writer.setQuality(kJpegQuality);
  if (!writer.write(image)) return fail("could not encode the preview");
  return bytes;
}

}  // namespace

void limit_image_allocations() { QImageReader::setAllocationLimit(kImageAllocationLimitMiB); }

Result<json> file_preview_with_qt(const Args& args) {
  auto request = preview_request(args.text("path"));
  if (!request) return std::move(request).take_error();
  auto refuse = [&request](const std::string& reason) {
    return fail(preview_refusal(request->name, reason));
  };
  const std::filesystem::path& resolved = request->file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(resolved, error)) return refuse("not a regular file");

  std::lock_guard one_at_a_time(preview_mutex);
  QFile file(QString::fromStdString(resolved.string()));
  if (!file.open(QIODevice::ReadOnly)) return refuse("failed to open file");
  if (static_cast<uint64_t>(file.size()) > kMaxPreviewFileBytes) {
    return refuse("file is over 64 MiB");
  }
  QImageReader reader(&file);
  const QByteArray format = reader.format();
  if (!is_preview_format(format)) return refuse("not a PNG, JPEG, GIF, WebP or BMP image");
  const QSize size = reader.size();
  if (!size.isValid()) return refuse("unreadable image (no size in its header)");
  if (Status s = check_image_dimensions(size.width(), size.height()); !s) return refuse(s.error());
  const ImageSize target =
      preview_size(static_cast<uint32_t>(size.width()), static_cast<uint32_t>(size.height()));
  reader.setScaledSize(QSize(static_cast<int>(target.width), static_cast<int>(target.height)));
  QImage image = reader.read();
  if (image.isNull()) {
    return refuse("unreadable image (" + reader.errorString().toStdString() + ")");
  }

  const bool lossless = format == "png" || format == "gif" || format == "bmp";
  const bool as_png = lossless || image.hasAlphaChannel();
  auto encoded = encode(image, as_png ? "png" : "jpeg");
  if (!encoded) return refuse(encoded.error());
  json answer;
  answer["mime"] = as_png ? "image/png" : "image/jpeg";
  answer["width"] = image.width();
  answer["height"] = image.height();
  answer["data"] = encode_base64(reinterpret_cast<const unsigned char*>(encoded->constData()),
                                 static_cast<size_t>(encoded->size()));
  return answer;
}

}  // namespace kelvoran::host
