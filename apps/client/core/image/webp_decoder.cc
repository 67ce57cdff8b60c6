// WebP through libwebp, which scales while it decodes, so the full-size image is never held.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <string>

#include "image/image_decoders.h"
#include "image/preview_limits.h"
#include "image/row_scaler.h"

namespace kelvoran {
namespace {

// Lets unique_ptr release the demuxer with libwebp's own delete function.
struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// Frees the decoder's output buffer when the decode ends, however it ends.
struct DecodedBuffer {
  WebPDecBuffer* buffer;
  ~DecodedBuffer() { WebPFreeDecBuffer(buffer); }
};

Error unreadable(const char* detail) {
  return fail(std::string("unreadable image (") + detail + ")");
}

// Decodes one still bitstream, either a whole file or one animation frame, straight to preview
// size. It checks the size that this bitstream itself claims.
Result<ScaledImage> decode_still(const uint8_t* data, size_t size) {
  WebPDecoderConfig config;
  // The config must be initialised before use; this fails when the header and library versions
  // disagree.
  if (!WebPInitDecoderConfig(&config)) return unreadable("decoder version mismatch");
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return unreadable("bad header");
  if (Status s = check_image_dimensions(config.input.width, config.input.height); !s) {
    return std::move(s).take_error();
  }
  const ImageSize target = preview_size(static_cast<uint32_t>(config.input.width),
                                        static_cast<uint32_t>(config.input.height));
  // libwebp resamples to exactly target.width × target.height while decoding, so no second scaling
  // pass is needed.
  config.options.use_scaling = 1;
  config.options.scaled_width = static_cast<int>(target.width);
  config.options.scaled_height = static_cast<int>(target.height);
  config.output.colorspace = MODE_RGBA;
  // Armed before WebPDecode, so the output is freed on the failure return too.
  DecodedBuffer owned{&config.output};
  if (WebPDecode(data, size, &config) != VP8_STATUS_OK) return unreadable("bad image data");
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  // Already at preview size: the scaler only copies and tells whether it is opaque.
  RowScaler copy(target.width, target.height, target.width, target.height);
  // Rows are stepped by stride, which need not equal target.width × 4.
  for (uint32_t y = 0; y < target.height; ++y) copy.add_row(rgba.rgba + size_t{y} * rgba.stride);
  return std::move(copy).finish();
}

}  // namespace

// The file's own size is refused before any demuxing. An animation then yields only frame 1, whose
// bitstream decode_still checks again.
Result<ScaledImage> decode_webp_preview(std::span<const uint8_t> file) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
    return unreadable("bad header");
  }
  if (Status s = check_image_dimensions(features.width, features.height); !s) {
    return std::move(s).take_error();
  }
  if (!features.has_animation) return decode_still(file.data(), file.size());

  WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return unreadable("bad animation");
  WebPIterator frame;
  // Frames are numbered from 1.
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return unreadable("no frame");
  Result<ScaledImage> image = decode_still(frame.fragment.bytes, frame.fragment.size);
  // The decoded image holds its own pixels, so releasing the iterator here does not affect it.
  WebPDemuxReleaseIterator(&frame);
  return image;
}

}  // namespace kelvoran
