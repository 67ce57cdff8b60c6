#pragma once

#include <string_view>

namespace kelvoran {

// The core's few log lines ("[db] ..."). They go to standard output in the application;
// tools whose standard output carries answers send them to standard error instead.
enum class LogStream { kStdout, kStderr };
void set_core_log_stream(LogStream stream);
void core_log(std::string_view line);

}  // namespace kelvoran
