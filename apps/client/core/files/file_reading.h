#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "files/file_descriptor.h"

namespace kelvoran {

// The unit a file travels in: one base64 text per chunk.
inline constexpr uint64_t kTransferChunkBytes = 65536;
// The most chunks one read_chunks call answers (2 MiB).
inline constexpr uint64_t kMaxChunksPerRead = 32;

// Opens a regular file for reading. Without blocking, so that a FIFO or device placed where
// a file was expected cannot hang the caller: "failed to open file: {reason}", or
// "not a regular file" for anything else.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path);

// Fills `buffer` from `offset` with pread, retrying short reads; answers how many bytes
// came (fewer only at the end of the file), or "failed to read: {reason}".
Result<size_t> read_fully_at(int fd, unsigned char* buffer, size_t size, uint64_t offset);

// Up to `count` chunks of kTransferChunkBytes from `offset` (the last may be shorter);
// none at or past the end. REQUIRES: `offset` is a multiple of kTransferChunkBytes and
// 1 <= count <= kMaxChunksPerRead (the command checks both).
Result<std::vector<Bytes>> read_chunks(const std::filesystem::path& path, uint64_t offset,
                                       uint64_t count);

// SHA-256 of the whole content of `fd` (read from its start), as lower-case hex.
Result<std::string> sha256_of(int fd);

// The size in bytes of the regular file at `path`.
Result<uint64_t> regular_file_size(const std::filesystem::path& path);

// SHA-256 of the regular file at `path`, as lower-case hex.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace kelvoran
