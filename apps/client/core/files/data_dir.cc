#include "files/data_dir.h"

#include <cstdlib>

namespace kelvoran {

std::optional<std::filesystem::path> platform_app_data_dir() {
  const char* home = std::getenv("HOME");
#if defined(__APPLE__)
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / "Library" / "Application Support" / kBundleIdentifier;
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kBundleIdentifier;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share" / kBundleIdentifier;
#endif
}

std::filesystem::path resolve_data_dir() {
  if (const char* env = std::getenv("KELVORAN_DATA_DIR")) {
    return *env == '\0' ? std::filesystem::path(".") : std::filesystem::path(env);
  }
  if (auto dir = platform_app_data_dir()) return *dir;
  return ".";
}

}  // namespace kelvoran
