#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvoran {

inline constexpr const char* kAppVersion = "0.6.8";
#if defined(__APPLE__)
inline constexpr const char* kOsName = "macos";
#else
inline constexpr const char* kOsName = "linux";
#endif

// Installs the crash hook for the database at `db_path`: from now on every panic of a
// command (reported by the dispatcher), and every exception that reaches std::terminate, is written
// to crash_reports through a connection of its own before the previous terminate handler runs.
void install_crash_hook(const std::filesystem::path& db_path);
// Forgets the installed hook (tests).
void uninstall_crash_hook();

// Records one panic when the hook is installed; does nothing otherwise. Never throws and
// never takes the shared database lock.
void record_panic(const std::string& message, const std::string& location);

// "crash-" followed by `millis` in lower-case hex without leading zeros.
std::string crash_report_id(int64_t millis);

}  // namespace kelvoran
