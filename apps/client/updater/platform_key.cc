/*
 * Picks the manifest key at compile time from OS and CPU macros; any build that is neither macOS
 * nor aarch64 Linux gets "linux-x86_64".
 */
#include "platform_key.h"

namespace kelvoran::updater {

std::string_view platform_key() {
#if defined(__APPLE__) && defined(__aarch64__)
  return "darwin-aarch64";
#elif defined(__APPLE__)
  return "darwin-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

}  // namespace kelvoran::updater
