/*
 * Writes core log lines to whichever standard stream was last chosen, standard output by default,
 * adding a newline and flushing each line at once.
 */
#include "base/core_log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace kelvoran {
namespace {
std::atomic<LogStream> g_stream{LogStream::kStdout};
}

void set_core_log_stream(LogStream stream) { g_stream.store(stream); }

void core_log(std::string_view line) {
  std::FILE* out = g_stream.load() == LogStream::kStdout ? stdout : stderr;
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace kelvoran
