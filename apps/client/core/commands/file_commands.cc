// The file-access commands: list a directory or a whole tree, read one chunk of a file or a
// run of transfer chunks, hash a file, name the directory where received files are stored,
// store a received file.
#include "base/base64.h"
#include "commands/command_table.h"
#include "commands/path_grants.h"
#include "files/file_access.h"
#include "files/file_reading.h"
#include "files/file_tree.h"

namespace kelvoran {
namespace {

// Listing and reading act on the resolved path the grant check answered, never on the
// text again; the listing still names its entries from the text the page gave.
Result<json> list_directory_command(const Args& args, CoreState& state) {
  std::string path = args.text("path");
  auto chosen = user_chosen_path(state, nullptr, path);
  if (!chosen) return std::move(chosen).take_error();
  auto entries = list_directory(path, *chosen);
  if (!entries) return std::move(entries).take_error();
  json listing = json::array();
  for (const FileEntry& entry : *entries) listing.push_back(entry.to_json());
  return listing;
}

Result<json> read_file_chunk_command(const Args& args, CoreState& state) {
  auto chosen = user_chosen_path(state, nullptr, args.text("path"));
  if (!chosen) return std::move(chosen).take_error();
  auto bytes = read_file_chunk(chosen->string(), args.uint64("offset"), args.uint64("length"));
  if (!bytes) return std::move(bytes).take_error();
  return encode_base64(bytes->data(), bytes->size());
}

Result<json> read_file_chunks_command(const Args& args, CoreState& state) {
  uint64_t offset = args.uint64("offset");
  uint64_t count = args.uint64("count");
  if (offset % kTransferChunkBytes != 0) {
    return invalid_arg("read_file_chunks", "offset",
                       "not a multiple of " + std::to_string(kTransferChunkBytes))
        .take_error();
  }
  if (count == 0 || count > kMaxChunksPerRead) {
    return invalid_arg("read_file_chunks", "count",
                       "must be 1 to " + std::to_string(kMaxChunksPerRead))
        .take_error();
  }
  auto chosen = user_chosen_path(state, nullptr, args.text("path"));
  if (!chosen) return std::move(chosen).take_error();
  auto chunks = read_chunks(*chosen, offset, count);
  if (!chunks) return std::move(chunks).take_error();
  json answer = json::array();
  for (const Bytes& chunk : *chunks) answer.push_back(encode_base64(chunk.data(), chunk.size()));
  return answer;
}

Result<json> file_sha256_command(const Args& args, CoreState& state) {
  auto chosen = user_chosen_path(state, nullptr, args.text("path"));
  if (!chosen) return std::move(chosen).take_error();
  auto sha256 = file_sha256(*chosen);
  if (!sha256) return std::move(sha256).take_error();
  return *sha256;
}

// What an offer needs of one chosen file: its name and size. Answering for the file itself
// spares a grant on its folder.
Result<json> file_stat_command(const Args& args, CoreState& state) {
  std::string path = args.text("path");
  auto chosen = user_chosen_path(state, nullptr, path);
  if (!chosen) return std::move(chosen).take_error();
  auto size = regular_file_size(*chosen);
  if (!size) return std::move(size).take_error();
  json answer;
  answer["name"] = std::filesystem::path(path).filename().string();
  answer["size"] = *size;
  return answer;
}

Result<json> list_tree_command(const Args& args, CoreState& state) {
  uint64_t max_files = args.uint64("maxFiles");
  if (max_files == 0 || max_files > kMaxTreeFiles) {
    return invalid_arg("list_tree", "maxFiles", "must be 1 to " + std::to_string(kMaxTreeFiles))
        .take_error();
  }
  auto chosen = user_chosen_path(state, nullptr, args.text("path"));
  if (!chosen) return std::move(chosen).take_error();
  auto tree = list_tree(*chosen, max_files);
  if (!tree) return std::move(tree).take_error();
  json files = json::array();
  for (const TreeFile& file : tree->files) {
    json entry;
    entry["relPath"] = file.rel_path;
    entry["path"] = file.path;
    entry["size"] = file.size;
    files.push_back(std::move(entry));
  }
  json answer;
  answer["files"] = std::move(files);
  answer["truncated"] = tree->truncated;
  return answer;
}

Result<json> get_downloads_dir_command(const Args&, CoreState&) {
  auto dir = downloads_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir;
}

Result<json> save_file_command(const Args& args, CoreState&) {
  if (Status s = save_file(args.text("path"), args.bytes("data")); !s) {
    return std::move(s).take_error();
  }
  return nullptr;
}

}  // namespace

std::vector<Command> file_commands() {
  return {
      {"file_sha256", {text("path")}, file_sha256_command},
      {"file_stat", {text("path")}, file_stat_command},
      {"get_downloads_dir", {}, get_downloads_dir_command},
      {"list_directory", {text("path")}, list_directory_command},
      {"list_tree", {text("path"), uint64("maxFiles")}, list_tree_command},
      {"read_file_chunk",
       {text("path"), uint64("offset"), uint64("length")},
       read_file_chunk_command},
      {"read_file_chunks",
       {text("path"), uint64("offset"), uint64("count")},
       read_file_chunks_command},
      {"save_file", {text("path"), bytes_or_base64("data")}, save_file_command},
  };
}

}  // namespace kelvoran
