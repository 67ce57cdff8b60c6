#include "files/file_reading.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/hex.h"

namespace kelvoran {
namespace fs = std::filesystem;
namespace {

Error system_failure(const char* what, int error) {
  return fail(std::string(what) + " " + std::system_category().message(error));
}

// Hashing reads in pieces this large: few calls, little memory.
constexpr size_t kHashBlockBytes = 1 << 20;

}  // namespace

Result<FileDescriptor> open_regular_file(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return system_failure("failed to open file:", errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return system_failure("failed to open file:", errno);
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  return file;
}

Result<uint64_t> regular_file_size(const fs::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::move(file).take_error();
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return system_failure("failed to open file:", errno);
  return static_cast<uint64_t>(info.st_size);
}

Result<size_t> read_fully_at(int fd, unsigned char* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure("failed to read:", errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<std::vector<Bytes>> read_chunks(const fs::path& path, uint64_t offset, uint64_t count) {
  auto file = open_regular_file(path);
  if (!file) return std::move(file).take_error();
  std::vector<Bytes> chunks;
  for (uint64_t i = 0; i < count; ++i) {
    Bytes chunk(kTransferChunkBytes);
    auto got =
        read_fully_at(file->get(), chunk.data(), chunk.size(), offset + i * kTransferChunkBytes);
    if (!got) return std::move(got).take_error();
    if (*got == 0) break;
    chunk.resize(*got);
    chunks.push_back(std::move(chunk));
    if (*got < kTransferChunkBytes) break;
  }
  return chunks;
}

Result<std::string> sha256_of(int fd) {
  ensure_sodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  Bytes block(kHashBlockBytes);
  for (uint64_t offset = 0;;) {
    auto got = read_fully_at(fd, block.data(), block.size(), offset);
    if (!got) return std::move(got).take_error();
    if (*got == 0) break;
    crypto_hash_sha256_update(&state, block.data(), *got);
    offset += *got;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return to_hex(ByteView(digest, sizeof digest));
}

Result<std::string> file_sha256(const fs::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::move(file).take_error();
  return sha256_of(file->get());
}

}  // namespace kelvoran
