// The preview command: a received image re-encoded by the core, so that the view never
// decodes a peer's bytes itself. Only files inside the downloads directory are read.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "base/base64.h"
#include "commands/command_table.h"
#include "commands/preview_request.h"
#include "files/file_reading.h"
#include "image/image_preview.h"
#include "image/preview_limits.h"

namespace kelvoran {
namespace {

// The whole file, refused by its size before any byte is read.
Result<std::vector<uint8_t>> read_preview_source(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::move(file).take_error();
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return fail("failed to open file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > kMaxPreviewFileBytes) return fail("file is over 64 MiB");
  std::vector<uint8_t> bytes(size);
  auto read = read_fully_at(file->get(), bytes.data(), bytes.size(), 0);
  if (!read) return std::move(read).take_error();
  bytes.resize(*read);  // a file that shrank meanwhile
  return bytes;
}

// One preview at a time: each may hold a 64 MiB file and its decoder's buffers, and the
// bridge runs several calls at once.
std::mutex preview_mutex;

Result<json> file_preview_command(const Args& args, CoreState&) {
  auto request = preview_request(args.text("path"));
  if (!request) return std::move(request).take_error();
  auto refuse = [&request](const std::string& reason) {
    return fail(preview_refusal(request->name, reason));
  };
  std::lock_guard one_at_a_time(preview_mutex);
  auto bytes = read_preview_source(request->file);
  if (!bytes) return refuse(bytes.error());
  auto preview = make_image_preview(*bytes);
  if (!preview) return refuse(preview.error());
  json answer;
  answer["mime"] = preview->mime;
  answer["width"] = preview->width;
  answer["height"] = preview->height;
  answer["data"] = encode_base64(preview->data.data(), preview->data.size());
  return answer;
}

}  // namespace

std::vector<Command> preview_commands() {
  return {
      {"file_preview", {text("path")}, file_preview_command},
  };
}

}  // namespace kelvoran
