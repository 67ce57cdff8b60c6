#pragma once

#include <stdexcept>
#include <string>

namespace kelvoran {

// An unrecoverable fault inside a command body, carrying where it was raised. The
// dispatcher records it as a crash report; locks it unwinds through are poisoned.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, const char* file, unsigned line, unsigned column)
      : std::runtime_error(message),
        location_(std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column)) {}
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

// The caller's position comes from the compiler builtins rather than std::source_location,
// which clang before 15 cannot build against GCC's standard library (the fuzz build).
[[noreturn]] inline void panic(const std::string& message, const char* file = __builtin_FILE(),
                               unsigned line = __builtin_LINE(),
                               unsigned column = __builtin_COLUMN()) {
  throw Panic(message, file, line, column);
}

}  // namespace kelvoran
