#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace kelvoran::updater {

// Reads the decompressed bytes of a gzip file through an open descriptor, from its start.
// The descriptor must outlive the reader and is only read with pread, so its position
// does not matter.
class GzipReader {
 public:
  explicit GzipReader(int fd);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills `out` with exactly `size` bytes. Fails with "package is not a gzip-compressed
  // tar archive" on a broken stream and "package archive is damaged" when the stream ends
  // first. `size` 0 reads nothing.
  Status read_exact(unsigned char* out, size_t size);
  // Whether the compressed stream has ended (after the last byte has been read).
  bool at_end() const { return ended_; }

 private:
  int fd_;
  uint64_t offset_ = 0;
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  std::unique_ptr<unsigned char[]> input_;
};

}  // namespace kelvoran::updater
