#include "bridge_frames.h"

#include <string_view>
#include <utility>

#include "base/json_depth.h"
#include "bridge/raw_json.h"

namespace kelvoran::headless {
namespace {

bool valid_id(const json& id) { return id.is_number() || id.is_string(); }

// Watches a SAX parse for the first scalar under the key "id" of the outermost object
// and stops the parse once it has it.
class IdScanner : public nlohmann::json_sax<json> {
 public:
  json id;

  bool null() override { return take(nullptr); }
  bool boolean(bool value) override { return take(value); }
  bool number_integer(number_integer_t value) override { return take(value); }
  bool number_unsigned(number_unsigned_t value) override { return take(value); }
  bool number_float(number_float_t value, const string_t&) override { return take(value); }
  bool string(string_t& value) override { return take(value); }
  bool binary(binary_t&) override { return take(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool take(json value) {
    if (!at_id_ || depth_ != 1) return true;
    if (valid_id(value)) id = std::move(value);
    return false;
  }
  bool open() {
    if (depth_ == 1 && at_id_) return false;  // an id that is no scalar
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }
  int depth_ = 0;
  bool at_id_ = false;
};

}  // namespace

std::variant<BridgeRequest, FrameError> parse_request(std::string_view frame) {
  auto parsed = parse_json_bounded(frame);
  if (!parsed) return FrameError{nullptr, parsed.error()};
  json request = std::move(parsed).value();
  if (request.is_discarded()) return FrameError{nullptr, "malformed request: not JSON"};
  if (!request.is_object()) {
    return FrameError{nullptr, "malformed request: expected an object {id, cmd, args}"};
  }
  auto id = request.find("id");
  if (id == request.end() || !valid_id(*id)) {
    return FrameError{nullptr, "malformed request: id must be a number or a text"};
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return FrameError{*id, "malformed request: cmd must be a text"};
  }
  auto args = request.find("args");
  if (args == request.end() || args->is_null()) {
    return BridgeRequest{*id, cmd->get<std::string>(), json::object()};
  }
  if (!args->is_object()) return FrameError{*id, "malformed request: args must be an object"};
  return BridgeRequest{std::move(*id), cmd->get<std::string>(), std::move(*args)};
}

std::string answer_frame(const json& id, const Result<json>& result) {
  json answer;
  answer["id"] = id;
  answer["ok"] = result.ok();
  if (!result.ok()) {
    answer["error"] = result.error();
    return answer_text(answer);
  }
  // Spliced as text: a pre-serialised answer goes out unchanged, copied once, into the frame.
  std::string head = answer_text(answer);
  head.pop_back();
  constexpr std::string_view kValueKey = ",\"value\":";
  std::string storage;
  std::string_view value = answer_view(result.value(), storage);
  std::string frame;
  frame.reserve(head.size() + kValueKey.size() + value.size() + 1);
  frame.append(head).append(kValueKey).append(value).push_back('}');
  return frame;
}

json id_from_prefix(std::string_view prefix) {
  IdScanner scanner;
  json::sax_parse(prefix, &scanner);
  return scanner.id;
}

}  // namespace kelvoran::headless
