#include "gzip_reader.h"

#include <unistd.h>

#include <cerrno>

namespace kelvoran::updater {
namespace {

constexpr size_t kInputSize = 64 * 1024;
// zlib's window bits, plus 16 for a gzip header and trailer (and not a raw deflate stream).
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

GzipReader::GzipReader(int fd) : fd_(fd), input_(std::make_unique<unsigned char[]>(kInputSize)) {
  ready_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK;
}

GzipReader::~GzipReader() {
  if (ready_) inflateEnd(&stream_);
}

Status GzipReader::read_exact(unsigned char* out, size_t size) {
  const Error broken = fail("package is not a gzip-compressed tar archive");
  if (!ready_) return broken;
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(size);
  while (stream_.avail_out > 0) {
    if (ended_) return fail("package archive is damaged");
    if (stream_.avail_in == 0) {
      ssize_t got;
      do {
        got = ::pread(fd_, input_.get(), kInputSize, static_cast<off_t>(offset_));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return fail("package cannot be read back");
      if (got == 0) return fail("package archive is damaged");
      offset_ += static_cast<uint64_t>(got);
      stream_.next_in = input_.get();
      stream_.avail_in = static_cast<uInt>(got);
    }
    const int status = inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      ended_ = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return broken;
    }
  }
  return ok_status();
}

}  // namespace kelvoran::updater
