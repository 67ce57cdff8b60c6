#include "bridge/args.h"

#include <limits>

#include "base/base64.h"
#include "base/json_depth.h"

namespace kelvoran {
namespace {

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string: {
      std::string text = value.get<std::string>();
      if (text.size() > 64) text = text.substr(0, 64) + "...";
      return "string " + json(text).dump();
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, const std::string& expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

// Checks an integer against [low, high]; `expected` names the target type.
std::optional<std::string> check_integer(const json& value, long double low, long double high,
                                         const char* expected) {
  if (!value.is_number_integer()) return invalid_type(value, expected);
  long double number = value.is_number_unsigned() ? static_cast<long double>(value.get<uint64_t>())
                                                  : static_cast<long double>(value.get<int64_t>());
  if (number < low || number > high) {
    return "invalid value: integer `" + value.dump() + "`, expected " + expected;
  }
  return std::nullopt;
}

std::optional<std::string> check_record(const RecordSchema& schema, const json& value) {
  if (!value.is_object()) return invalid_type(value, std::string("struct ") + schema.name);
  for (const ArgSpec& member : schema.members) {
    auto found = value.find(member.key);
    bool absent = found == value.end();
    if (absent || found->is_null()) {
      if (member.presence == Presence::kNullable) continue;
      if (absent && member.presence == Presence::kOptional) continue;
      if (absent) return std::string("missing field `") + member.key + "`";
    }
    if (auto error = conversion_error(member, *found)) return error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> conversion_error(const ArgSpec& arg, const json& value) {
  using Limits64 = std::numeric_limits<int64_t>;
  using Limits32 = std::numeric_limits<int32_t>;
  switch (arg.type) {
    case ArgType::kText:
      if (!value.is_string()) return invalid_type(value, "a string");
      return std::nullopt;
    case ArgType::kInt64:
      return check_integer(value, Limits64::min(), Limits64::max(), "i64");
    case ArgType::kInt32:
      return check_integer(value, Limits32::min(), Limits32::max(), "i32");
    case ArgType::kUInt64:
      return check_integer(value, 0, std::numeric_limits<uint64_t>::max(), "u64");
    case ArgType::kBool:
      if (!value.is_boolean()) return invalid_type(value, "a boolean");
      return std::nullopt;
    case ArgType::kTextList:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const json& item : value) {
        if (!item.is_string()) return invalid_type(item, "a string");
      }
      return std::nullopt;
    case ArgType::kByteList:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const json& item : value) {
        if (auto error = check_integer(item, 0, 255, "u8")) return error;
      }
      return std::nullopt;
    case ArgType::kBytesOrBase64:
      if (value.is_string()) {
        if (!decode_base64(value.get_ref<const std::string&>())) {
          return "invalid value: " + describe(value) + ", expected base64 text";
        }
        return std::nullopt;
      }
      if (!value.is_array()) return invalid_type(value, "a byte list or base64 text");
      return conversion_error(ArgSpec{arg.key, ArgType::kByteList}, value);
    case ArgType::kTextOrTextList:
      if (value.is_string()) return std::nullopt;
      if (!value.is_array()) return invalid_type(value, "a string or a sequence of strings");
      return conversion_error(ArgSpec{arg.key, ArgType::kTextList}, value);
    case ArgType::kJson:
      return std::nullopt;
    case ArgType::kRecord:
      return check_record(*arg.record, value);
    case ArgType::kRecordList:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      for (const json& item : value) {
        if (auto error = check_record(*arg.record, item)) return error;
      }
      return std::nullopt;
  }
  return std::string("unsupported argument type");
}

Status invalid_arg(std::string_view command, std::string_view key, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + reason);
}

Status check_args(std::string_view command, const std::vector<ArgSpec>& declared,
                  const json& args) {
  static const json kEmpty = json::object();
  const json& object = args.is_object() ? args : kEmpty;
  // Hosts refuse such text before parsing it; this covers callers that build documents.
  if (json_too_deep(object)) return fail(kJsonTooDeep);
  for (const ArgSpec& arg : declared) {
    auto found = object.find(arg.key);
    bool absent = found == object.end();
    if (absent || found->is_null()) {
      if (arg.presence == Presence::kNullable) continue;
      if (absent && arg.presence == Presence::kOptional) continue;
      if (absent) {
        return fail("command " + std::string(command) + " missing required key " + arg.key);
      }
    }
    if (auto reason = conversion_error(arg, *found)) return invalid_arg(command, arg.key, *reason);
  }
  return ok_status();
}

bool Args::present(const char* key) const {
  auto found = object_.find(key);
  return found != object_.end() && !found->is_null();
}

std::string Args::text(const char* key) const { return object_.at(key).get<std::string>(); }

std::optional<std::string> Args::text_or_null(const char* key) const {
  if (!present(key)) return std::nullopt;
  return text(key);
}

std::string Args::text_or(const char* key, std::string fallback) const {
  return present(key) ? text(key) : fallback;
}

int64_t Args::int64(const char* key) const { return object_.at(key).get<int64_t>(); }

int64_t Args::int64_or(const char* key, int64_t fallback) const {
  return present(key) ? int64(key) : fallback;
}

std::optional<int64_t> Args::int64_or_null(const char* key) const {
  if (!present(key)) return std::nullopt;
  return int64(key);
}

uint64_t Args::uint64(const char* key) const { return object_.at(key).get<uint64_t>(); }

bool Args::boolean(const char* key) const { return object_.at(key).get<bool>(); }

bool Args::boolean_or(const char* key, bool fallback) const {
  return present(key) ? boolean(key) : fallback;
}

std::vector<std::string> Args::texts(const char* key) const {
  return object_.at(key).get<std::vector<std::string>>();
}

std::vector<unsigned char> Args::bytes(const char* key) const {
  const json& value = object_.at(key);
  if (value.is_string()) return decode_base64(value.get_ref<const std::string&>()).value();
  return value.get<std::vector<unsigned char>>();
}

}  // namespace kelvoran
