// GIF through giflib's record-level reader, so that only the first frame is ever read (a
// whole-file read would keep every frame of an animation).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image_decoders.h"
#include "image/preview_limits.h"
#include "image/row_scaler.h"

namespace kelvoran {
namespace {

struct GifSource {
  std::span<const uint8_t> file;
  size_t offset = 0;
};

int read_gif_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const size_t count =
      std::min(static_cast<size_t>(std::max(length, 0)), source->file.size() - source->offset);
  std::memcpy(out, source->file.data() + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

Error unreadable(int code) {
  const char* text = GifErrorString(code);
  return fail(std::string("unreadable image (") + (text ? text : "GIF error") + ")");
}

// The frame's colour indices, rows in display order (undoing interlacing).
Result<std::vector<uint8_t>> read_frame(GifFileType* gif, uint32_t width, uint32_t height) {
  std::vector<uint8_t> indices(size_t{width} * height);
  auto read_row = [&](uint32_t y) {
    return DGifGetLine(gif, indices.data() + size_t{y} * width, static_cast<int>(width));
  };
  if (gif->Image.Interlace) {
    static constexpr uint32_t kStart[] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) {
        if (read_row(y) != GIF_OK) return unreadable(gif->Error);
      }
    }
  } else {
    for (uint32_t y = 0; y < height; ++y) {
      if (read_row(y) != GIF_OK) return unreadable(gif->Error);
    }
  }
  return indices;
}

}  // namespace

Result<ScaledImage> decode_gif_preview(std::span<const uint8_t> file) {
  GifSource source{file};
  int error = 0;
  GifHandle gif(DGifOpen(&source, read_gif_bytes, &error));
  if (!gif) return unreadable(error);
  const uint64_t screen_width = static_cast<uint64_t>(std::max(gif->SWidth, 0));
  const uint64_t screen_height = static_cast<uint64_t>(std::max(gif->SHeight, 0));
  if (Status s = check_image_dimensions(screen_width, screen_height); !s) {
    return std::move(s).take_error();
  }

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return unreadable(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return fail("unreadable image (no frame)");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return unreadable(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return unreadable(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return unreadable(gif->Error);
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return fail("unreadable image (bad frame)");
  }
  const auto frame_width = static_cast<uint32_t>(frame.Width);
  const auto frame_height = static_cast<uint32_t>(frame.Height);
  if (Status s = check_image_dimensions(frame_width, frame_height); !s) {
    return std::move(s).take_error();
  }
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) {
    return fail("unreadable image (no colour table)");
  }
  auto indices = read_frame(gif.get(), frame_width, frame_height);
  if (!indices) return std::move(indices).take_error();

  // The frame drawn on the logical screen, which is transparent where the frame is not.
  const auto width = static_cast<uint32_t>(screen_width);
  const auto height = static_cast<uint32_t>(screen_height);
  const ImageSize target = preview_size(width, height);
  RowScaler scaler(width, height, target.width, target.height);
  std::vector<uint8_t> row(size_t{width} * 4);
  const uint32_t left = static_cast<uint32_t>(frame.Left);
  const uint32_t top = static_cast<uint32_t>(frame.Top);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    if (y >= top && y - top < frame_height) {
      const uint8_t* source_row = indices->data() + size_t{y - top} * frame_width;
      for (uint32_t x = left; x < width && x - left < frame_width; ++x) {
        const int index = source_row[x - left];
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType& color = colors->Colors[index];
        uint8_t* pixel = &row[size_t{x} * 4];
        pixel[0] = color.Red;
        pixel[1] = color.Green;
        pixel[2] = color.Blue;
        pixel[3] = 255;
      }
    }
    scaler.add_row(row.data());
  }
  return std::move(scaler).finish();
}

}  // namespace kelvoran
