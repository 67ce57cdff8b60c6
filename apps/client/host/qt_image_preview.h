#pragma once

#include "base/result.h"
#include "bridge/args.h"

namespace kelvoran::host {

// The most QImageReader may allocate for one image, in MiB: above the largest image the
// preview accepts (40 megapixels of 32-bit pixels).
inline constexpr int kImageAllocationLimitMiB = 256;

// Sets QImageReader's process-wide allocation limit. Call once at start-up, before any
// preview is made.
void limit_image_allocations();

// `file_preview {path}` made with Qt's image readers: the same answer and the same refusals
// as the core's command ("no preview for {name}: {reason}"), BMP included. The size is read
// from the header and checked before decoding; the reader decodes straight to preview size.
Result<json> file_preview_with_qt(const Args& args);

}  // namespace kelvoran::host
