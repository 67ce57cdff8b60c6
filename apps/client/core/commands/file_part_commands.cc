// Downloads streamed to disk: a partial file in the downloads directory is opened, appended
// to in base64 pieces, and finished into place (or discarded); listing the partials lets an
// interrupted download resume after a restart.
#include "base/base64.h"
#include "base/clock.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "files/desktop_dir.h"
#include "files/download_target.h"
#include "files/partial_files.h"

namespace kelvoran {
namespace {

// Each command builds a fresh PartialFiles over the directory that desktop_dir answers, handing it
// the lock table kept in the state so that every call shares it. The error text names the desktop
// directory, not the downloads one.
Result<PartialFiles> partial_files(CoreState& state) {
  auto downloads = desktop_dir();
  if (!downloads) return fail("could not determine desktop directory");
  return PartialFiles(*downloads, state.partial_locks);
}

// The ID argument, checked for its shape before it comes near a file name.
Result<std::string> partial_id(const Args& args, std::string_view command) {
  // Shape is checked with is_partial_id before the ID reaches PartialFiles, and the error names
  // the calling command, e.g. "file_part_discard".
  std::string id = args.text("partId");
  if (!is_partial_id(id)) {
    return invalid_arg(command, "partId", "not a partial file ID").take_error();
  }
  return id;
}

// One element of the file_part_list answer; the keys match what file_part_open and
// file_part_append report.
json to_json(const PartialInfo& info) {
  json entry;
  entry["partId"] = info.id;
  entry["length"] = info.length;
  entry["size"] = info.size;
  entry["meta"] = info.meta;
  return entry;
}

// A zero size is refused along with anything above kMaxPartialFileBytes, so an opened partial
// always expects at least one byte. Both checks run before the directory is resolved.
Result<json> file_part_open_command(const Args& args, CoreState& state) {
  uint64_t size = args.uint64("size");
  if (size == 0 || size > kMaxPartialFileBytes) {
    return invalid_arg("file_part_open", "size",
                       "must be 1 to " + std::to_string(kMaxPartialFileBytes) + " bytes")
        .take_error();
  }
  // The limit is on the compact serialized text, so {"a":1} counts as 7 bytes whatever spacing the
  // caller sent.
  const json& meta = args.raw("meta");
  if (meta.dump().size() > kMaxPartialMetaBytes) {
    return invalid_arg("file_part_open", "meta",
                       "longer than " + std::to_string(kMaxPartialMetaBytes) + " bytes of JSON")
        .take_error();
  }
  auto files = partial_files(state);
  if (!files) return std::move(files).take_error();
  auto opened = files->open(size, meta);
  if (!opened) return std::move(opened).take_error();
  json answer;
  answer["partId"] = opened->id;
  answer["length"] = opened->length;
  return answer;
}

// `data` is one base64 text or a list of them, each decoded on its own (a JavaScript side
// encodes chunk by chunk), at most kMaxAppendBytes in all.
Result<std::vector<Bytes>> decode_pieces(const json& data) {
  // The pointers refer into `data` itself, which must stay alive until decoding ends. get_ref
  // requires every list item to be a JSON string.
  std::vector<const std::string*> texts;
  if (data.is_string()) {
    texts.push_back(&data.get_ref<const std::string&>());
  } else {
    for (const json& item : data) texts.push_back(&item.get_ref<const std::string&>());
  }
  // Bounded before anything is decoded: base64 carries 3 bytes in 4 characters.
  uint64_t encoded = 0;
  for (const std::string* text : texts) encoded += text->size();
  std::string too_long = "more than " + std::to_string(kMaxAppendBytes) + " bytes in one call";
  // Each text's decoded size is estimated as characters / 4 * 3, which overshoots by up to 2 bytes
  // for padding. For example, "AA==" estimates 3 but decodes to 1. Allowing 2 bytes per text keeps
  // exact-limit calls from being refused here.
  if (encoded / 4 * 3 > kMaxAppendBytes + 2 * texts.size()) {
    return invalid_arg("file_part_append", "data", too_long).take_error();
  }
  std::vector<Bytes> pieces;
  uint64_t total = 0;
  // The index in the error counts from 0, so the third list item fails as "item 2 is not base64
  // text". A single text fails as "not base64 text".
  for (size_t i = 0; i < texts.size(); ++i) {
    auto bytes = decode_base64(*texts[i]);
    if (!bytes) {
      std::string which = data.is_string() ? "not" : "item " + std::to_string(i) + " is not";
      return invalid_arg("file_part_append", "data", which + " base64 text").take_error();
    }
    total += bytes->size();
    pieces.push_back(std::move(*bytes));
  }
  // This is the exact check after decoding, since the estimate above lets through up to 2 extra
  // bytes per text.
  if (total > kMaxAppendBytes) {
    return invalid_arg("file_part_append", "data", too_long).take_error();
  }
  return pieces;
}

// The ID and data are validated before the directory is resolved, so malformed input fails without
// touching any file. The answer carries the length that append reports after writing the pieces at
// `offset`.
Result<json> file_part_append_command(const Args& args, CoreState& state) {
  auto id = partial_id(args, "file_part_append");
  if (!id) return std::move(id).take_error();
  auto pieces = decode_pieces(args.raw("data"));
  if (!pieces) return std::move(pieces).take_error();
  auto files = partial_files(state);
  if (!files) return std::move(files).take_error();
  auto length = files->append(*id, args.uint64("offset"), *pieces);
  if (!length) return std::move(length).take_error();
  json answer;
  answer["length"] = *length;
  return answer;
}

// The target path is prepared before the partial is looked at. A null or missing sha256 reaches
// finish as empty text. The answer gives the final path and the hash that finish reports.
Result<json> file_part_finish_command(const Args& args, CoreState& state) {
  auto id = partial_id(args, "file_part_finish");
  if (!id) return std::move(id).take_error();
  auto target = prepare_download_target(args.text("path"));
  if (!target) return std::move(target).take_error();
  auto files = partial_files(state);
  if (!files) return std::move(files).take_error();
  auto finished = files->finish(*id, *target, args.text_or("sha256", ""));
  if (!finished) return std::move(finished).take_error();
  json answer;
  answer["path"] = finished->path.string();
  answer["sha256"] = finished->sha256;
  return answer;
}

// Answers null on success; any failure comes from discard.
Result<json> file_part_discard_command(const Args& args, CoreState& state) {
  auto id = partial_id(args, "file_part_discard");
  if (!id) return std::move(id).take_error();
  auto files = partial_files(state);
  if (!files) return std::move(files).take_error();
  if (Status s = files->discard(*id); !s) return std::move(s).take_error();
  return nullptr;
}

// Also where abandoned partials are swept: the interface lists them once it starts.
Result<json> file_part_list_command(const Args&, CoreState& state) {
  auto files = partial_files(state);
  if (!files) return std::move(files).take_error();
  // The current time is passed in, so list judges each partial's age against this moment.
  auto partials = files->list(now_seconds());
  if (!partials) return std::move(partials).take_error();
  json answer = json::array();
  for (const PartialInfo& info : *partials) answer.push_back(to_json(info));
  return answer;
}

}  // namespace

// `data` accepts one text or a list of texts, matching decode_pieces. sha256 may be null, and meta
// may be any JSON value.
std::vector<Command> file_part_commands() {
  return {
      {"file_part_append",
       {text("partId"), uint64("offset"), text_or_text_list("data")},
       file_part_append_command},
      {"file_part_discard", {text("partId")}, file_part_discard_command},
      {"file_part_finish",
       {text("partId"), text("path"), text_or_null("sha256")},
       file_part_finish_command},
      {"file_part_list", {}, file_part_list_command},
      {"file_part_open", {uint64("size"), any_json("meta")}, file_part_open_command},
  };
}

}  // namespace kelvoran
