#pragma once

#include <stdexcept>
#include <string>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace kelvoran {

// An unrecoverable fault inside a command body, carrying where it was raised
// ("file:line:column"). The dispatcher reports it as a crash; locks it unwinds through are
// poisoned.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, const char* file, unsigned line, unsigned column)
      : std::runtime_error(message),
        location_(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column)) {}
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

#if defined(__cpp_lib_source_location)
[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where.file_name(), where.line(), where.column());
}
#else
// Standard libraries without std::source_location for this compiler (GCC 12's with
// clang 14, the fuzz build): the compilers' builtins give file and line; column 0.
[[noreturn]] inline void panic(const std::string& message, const char* file = __builtin_FILE(),
                               unsigned line = __builtin_LINE()) {
  throw Panic(message, file, line, 0);
}
#endif

}  // namespace kelvoran
