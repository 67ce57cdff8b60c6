// The four file-access commands: list a directory, read one chunk of a file, name the
// directory where received files are stored, store a received file.
#include "base/base64.h"
#include "commands/command_table.h"
#include "files/file_access.h"

namespace kelvoran {
namespace {

Result<json> list_directory_command(const Args& args, CoreState&) {
  auto entries = list_directory(args.text("path"));
  if (!entries) return std::move(entries).take_error();
  json listing = json::array();
  for (const FileEntry& entry : *entries) listing.push_back(entry.to_json());
  return listing;
}

Result<json> read_file_chunk_command(const Args& args, CoreState&) {
  auto bytes = read_file_chunk(args.text("path"), args.uint64("offset"), args.uint64("length"));
  if (!bytes) return std::move(bytes).take_error();
  return encode_base64(bytes->data(), bytes->size());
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
      {"get_downloads_dir", {}, get_downloads_dir_command},
      {"list_directory", {text("path")}, list_directory_command},
      {"read_file_chunk",
       {text("path"), uint64("offset"), uint64("length")},
       read_file_chunk_command},
      {"save_file", {text("path"), bytes_or_base64("data")}, save_file_command},
  };
}

}  // namespace kelvoran
