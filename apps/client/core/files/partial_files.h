#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "files/download_target.h"
#include "files/partial_locks.h"

namespace kelvoran {

// Downloads in progress live in this hidden folder of the downloads directory (0700, files
// 0600) until they are finished, so the user never sees half a file under its real name.
inline constexpr const char* kPartialDirName = ".kelvoran-partial";
// The largest file one partial holds.
inline constexpr uint64_t kMaxPartialFileBytes = uint64_t{4} << 30;
// The caller's description kept beside a partial, as JSON text.
inline constexpr size_t kMaxPartialMetaBytes = 16384;
// The most bytes one append takes.
inline constexpr size_t kMaxAppendBytes = size_t{16} << 20;
// A partial untouched this long is abandoned and swept.
inline constexpr int64_t kPartialMaxAgeSeconds = 7 * 24 * 3600;

struct PartialInfo {
  std::string id;
  uint64_t length = 0;
  uint64_t size = 0;
  json meta;
};

struct FinishedFile {
  std::filesystem::path path;
  std::string sha256;
};

// True for the shape of a partial's ID: 32 lower-case hex digits. An ID is only ever looked
// up in the partial folder by this shape, never taken as a path.
bool is_partial_id(const std::string& text);

// The partials of one downloads directory: "{id}.part" holds the bytes received so far,
// "{id}.meta" the size and the caller's description. Calls on one ID are serialised by
// `locks`; the files themselves are the only state.
class PartialFiles {
 public:
  PartialFiles(std::filesystem::path downloads, PartialLocks& locks)
      : dir_(std::move(downloads) / kPartialDirName), locks_(locks) {}

  // A fresh, empty partial for a file of `size` bytes (1..kMaxPartialFileBytes, checked by
  // the caller). "not enough disk space: {size} bytes needed, {free} free" when the
  // downloads file system has less room.
  Result<PartialInfo> open(uint64_t size, const json& meta);

  // Writes `pieces` one after the other from `offset` (at most the current length; a lower
  // one cuts the file there first) and answers the new length. Nothing is written when the
  // data would pass the size.
  Result<uint64_t> append(const std::string& id, uint64_t offset, const std::vector<Bytes>& pieces);

  // Checks that the partial is complete and, when `expected_sha256` is not empty, that its
  // SHA-256 matches (else "hash mismatch", and the partial is deleted); flushes it to storage
  // and moves it into `target` under the first free name ("x.txt", "x (1).txt", ...),
  // never replacing a file. The saved file gets the user's usual mode, never an execute bit.
  Result<FinishedFile> finish(const std::string& id, const DownloadTarget& target,
                              const std::string& expected_sha256);

  Status discard(const std::string& id);

  // Every usable partial, by ID. Partials untouched for kPartialMaxAgeSeconds before `now`
  // and broken ones (a half missing, unreadable description, longer than its size) are
  // deleted on the way.
  Result<std::vector<PartialInfo>> list(int64_t now);

 private:
  std::filesystem::path part_path(const std::string& id) const;
  std::filesystem::path meta_path(const std::string& id) const;
  Status ensure_dir() const;
  // REQUIRES: the ID's lock is held.
  Result<PartialInfo> load(const std::string& id) const;
  void remove(const std::string& id) const;

  std::filesystem::path dir_;
  PartialLocks& locks_;
};

}  // namespace kelvoran
