#pragma once

#include <filesystem>
#include <optional>

namespace kelvoran {

inline constexpr const char* kBundleIdentifier = "com.kelvoran.desktop";

// The per-user application data directory of this platform joined with the bundle
// identifier, or nullopt when it cannot be determined.
std::optional<std::filesystem::path> platform_app_data_dir();

// KELVORAN_DATA_DIR when set (an empty value is the current directory), else the
// platform directory, else ".". Resolved afresh on every call.
std::filesystem::path resolve_data_dir();

}  // namespace kelvoran
