#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace kelvoran {

// An unrecoverable fault inside a command body, carrying where it was raised. The
// dispatcher records it as a crash report; locks it unwinds through are poisoned.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, const std::source_location& where)
      : std::runtime_error(message),
        location_(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                  std::to_string(where.column())) {}
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where);
}

}  // namespace kelvoran
