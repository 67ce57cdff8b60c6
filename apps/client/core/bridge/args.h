#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kelvoran {

enum class ArgType {
  kText,
  kInt64,
  kInt32,
  kUInt64,
  kBool,
  kTextList,
  kByteList,
  kBytesOrBase64,
  kTextOrTextList,
  kJson,
  kRecord,
  kRecordList
};

// Required: must be present and non-null. Optional: may be absent, not null (record
// members with a default). Nullable: absent and null both mean "none".
enum class Presence { kRequired, kOptional, kNullable };

struct RecordSchema;

struct ArgSpec {
  const char* key;
  ArgType type;
  Presence presence = Presence::kRequired;
  const RecordSchema* record = nullptr;  // for kRecord and kRecordList
};

struct RecordSchema {
  const char* name;
  std::vector<ArgSpec> members;
};

// Declaration builders, so that a command's argument list reads like its table row.
inline ArgSpec text(const char* key) { return {key, ArgType::kText}; }
inline ArgSpec text_or_null(const char* key) { return {key, ArgType::kText, Presence::kNullable}; }
inline ArgSpec int64(const char* key) { return {key, ArgType::kInt64}; }
inline ArgSpec int64_or_null(const char* key) {
  return {key, ArgType::kInt64, Presence::kNullable};
}
inline ArgSpec int32(const char* key) { return {key, ArgType::kInt32}; }
inline ArgSpec int32_or_null(const char* key) {
  return {key, ArgType::kInt32, Presence::kNullable};
}
inline ArgSpec uint64(const char* key) { return {key, ArgType::kUInt64}; }
inline ArgSpec boolean(const char* key) { return {key, ArgType::kBool}; }
inline ArgSpec text_list(const char* key) { return {key, ArgType::kTextList}; }
inline ArgSpec byte_list(const char* key) { return {key, ArgType::kByteList}; }
// Bytes as a byte list or as standard, padded base64 text: long files fit in a JSON
// string far more compactly than as an array of numbers.
inline ArgSpec bytes_or_base64(const char* key) { return {key, ArgType::kBytesOrBase64}; }
// One string or a list of them (pieces a command decodes itself, such as base64 chunks).
inline ArgSpec text_or_text_list(const char* key) { return {key, ArgType::kTextOrTextList}; }
// Any JSON value, null included, that the command keeps as it is.
inline ArgSpec any_json(const char* key) { return {key, ArgType::kJson}; }
inline ArgSpec record(const char* key, const RecordSchema& schema) {
  return {key, ArgType::kRecord, Presence::kRequired, &schema};
}
inline ArgSpec record_list(const char* key, const RecordSchema& schema) {
  return {key, ArgType::kRecordList, Presence::kRequired, &schema};
}
inline ArgSpec optional(ArgSpec arg) {
  arg.presence = Presence::kOptional;
  return arg;
}

// Checks the arguments object against the arguments a command declares, in order. The first failing
// argument decides: "command {command} missing required key {key}" or
// "invalid args `{key}` for command `{command}`: {reason}". Arguments nested deeper than
// kMaxJsonNesting fail first with "JSON nested too deeply".
Status check_args(std::string_view command, const std::vector<ArgSpec>& declared, const json& args);

// The failure of an argument that converts but is out of the command's bounds, in the
// same "invalid args" form.
Status invalid_arg(std::string_view command, std::string_view key, const std::string& reason);

// Why a value does not convert to the declared argument, or nullopt when it does.
std::optional<std::string> conversion_error(const ArgSpec& arg, const json& value);

// Read access to checked arguments (or to a checked record). Reading a key that the
// declaration names cannot fail; asking for an undeclared key is a programming error.
class Args {
 public:
  explicit Args(const json& object) : object_(object) {}

  std::string text(const char* key) const;
  std::optional<std::string> text_or_null(const char* key) const;
  std::string text_or(const char* key, std::string fallback) const;
  int64_t int64(const char* key) const;
  int64_t int64_or(const char* key, int64_t fallback) const;
  std::optional<int64_t> int64_or_null(const char* key) const;
  uint64_t uint64(const char* key) const;
  bool boolean(const char* key) const;
  bool boolean_or(const char* key, bool fallback) const;
  std::vector<std::string> texts(const char* key) const;
  // A byte list, or the decoded bytes of base64 text (kBytesOrBase64).
  std::vector<unsigned char> bytes(const char* key) const;
  Args record(const char* key) const { return Args(object_.at(key)); }
  const json& raw(const char* key) const { return object_.at(key); }

 private:
  bool present(const char* key) const;
  const json& object_;
};

}  // namespace kelvoran
