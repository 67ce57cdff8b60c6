#include "bridge/raw_json.h"

#include <utility>

namespace kelvoran {
namespace {
// 'J': told apart from any other binary value a command might answer.
constexpr std::uint64_t kRawJsonSubtype = 0x4a;
}  // namespace

json raw_json(std::string_view text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kRawJsonSubtype);
}

json raw_json(JsonTextBytes&& text) { return json::binary(std::move(text), kRawJsonSubtype); }

const json::binary_t* raw_json_text(const json& value) {
  if (!value.is_binary()) return nullptr;
  const json::binary_t& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kRawJsonSubtype ? &bytes : nullptr;
}

std::string_view answer_view(const json& value, std::string& storage) {
  if (const json::binary_t* raw = raw_json_text(value)) {
    return std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size());
  }
  storage = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return storage;
}

std::string answer_text(const json& value) {
  std::string storage;
  if (const json::binary_t* raw = raw_json_text(value))
    return std::string(raw->begin(), raw->end());
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parsed_answer(json value) {
  if (const json::binary_t* raw = raw_json_text(value))
    return json::parse(raw->begin(), raw->end());
  return value;
}

}  // namespace kelvoran
