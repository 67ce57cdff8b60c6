/*
 * Builds tar archives in memory, one 512-byte header plus padded content at a time. Every header
 * field is set directly, so a test can write entries a reader should refuse: any type flag, link
 * target, mode or raw size field. tar() adds the two zero blocks that end an archive, and gzip_of
 * wraps bytes in gzip with one deflate call.
 */
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kelvoran::updater::testing {

// Writes ustar archives entry by entry, including the hostile ones a reader must refuse,
// and gzips them.
class TarBuilder {
 public:
  TarBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
    return entry(name, '0', content, "", mode);
  }
  TarBuilder& folder(const std::string& name) { return entry(name, '5', "", "", 0755); }
  // Any type flag: '1' hard link, '2' symbolic link, '3' character device, 'x' pax header...
  TarBuilder& entry(const std::string& name, char type, const std::string& content,
                    const std::string& link = "", unsigned mode = 0644,
                    const std::string& size_field = "") {
    // Fields sit at the ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime 136,
    // checksum 148, type 156, link 157, magic 257 and version 263. Names and links longer than 100
    // bytes are cut.
    char header[512] = {};
    std::memcpy(header, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(header + 100, 8, "%07o", mode);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    // A caller-supplied size field is copied unparsed, so a header can announce a size the content
    // does not have.
    if (size_field.empty()) {
      std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(content.size()));
    } else {
      std::memcpy(header + 124, size_field.data(), std::min<size_t>(size_field.size(), 12));
    }
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = type;
    std::memcpy(header + 157, link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum is the sum of all 512 bytes with its own field counted as eight spaces. It is
    // then written as six octal digits and a NUL, which leaves the eighth byte a space.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    tar_.append(header, 512);
    tar_ += content;
    // Pads content to a whole block: 11 bytes get 501 zeros, and 512 bytes get none.
    tar_.append((512 - content.size() % 512) % 512, '\0');
    return *this;
  }
  // Raw bytes appended as they are (a damaged header, a cut).
  TarBuilder& raw(const std::string& bytes) {
    // These bytes land before the end blocks that tar() adds.
    tar_ += bytes;
    return *this;
  }

  std::string tar() const { return tar_ + std::string(1024, '\0'); }
  std::string gzip() const { return gzip_of(tar()); }

  static std::string gzip_of(const std::string& data) {
    z_stream stream{};
    // Window bits 15 + 16 select a gzip wrapper rather than zlib's own.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Sizing the buffer from deflateBound lets one Z_FINISH call write the whole stream; the
    // result is then trimmed to total_out.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }

 private:
  std::string tar_;
};

}  // namespace kelvoran::updater::testing
