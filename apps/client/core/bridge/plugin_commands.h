#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kelvoran {

// The plug-in commands the page may call besides the core's command table. Every host
// answers them by these names; each supplies only its own implementations (a host without
// an implementation answers "unknown command: {name}").
enum class PluginCommandId {
  kDialogOpen,
  kDialogSave,
  kDialogMessage,
  kDialogAsk,
  kDialogConfirm,
  kNotificationIsPermissionGranted,
  kNotificationRequestPermission,
  kUpdaterCheck,
  kUpdaterDownloadAndInstall,
  kUpdaterStatus,
  kProcessExit,
  kProcessRestart,
  kOpenerOpenPath,
  kOpenerRevealPath,
};

struct PluginCommandName {
  PluginCommandId id;
  std::string_view name;  // "plugin:{kind}|{command}"
};

inline constexpr std::array<PluginCommandName, 14> kPluginCommands = {{
    {PluginCommandId::kDialogOpen, "plugin:dialog|open"},
    {PluginCommandId::kDialogSave, "plugin:dialog|save"},
    {PluginCommandId::kDialogMessage, "plugin:dialog|message"},
    {PluginCommandId::kDialogAsk, "plugin:dialog|ask"},
    {PluginCommandId::kDialogConfirm, "plugin:dialog|confirm"},
    {PluginCommandId::kNotificationIsPermissionGranted,
     "plugin:notification|is_permission_granted"},
    {PluginCommandId::kNotificationRequestPermission, "plugin:notification|request_permission"},
    {PluginCommandId::kUpdaterCheck, "plugin:updater|check"},
    {PluginCommandId::kUpdaterDownloadAndInstall, "plugin:updater|download_and_install"},
    {PluginCommandId::kUpdaterStatus, "plugin:updater|status"},
    {PluginCommandId::kProcessExit, "plugin:process|exit"},
    {PluginCommandId::kProcessRestart, "plugin:process|restart"},
    {PluginCommandId::kOpenerOpenPath, "plugin:opener|open_path"},
    {PluginCommandId::kOpenerRevealPath, "plugin:opener|reveal_path"},
}};

inline constexpr std::string_view kPluginPrefix = "plugin:";

// The plug-in command of that full name, or nullopt.
constexpr std::optional<PluginCommandId> find_plugin_command(std::string_view name) {
  for (const PluginCommandName& entry : kPluginCommands) {
    if (entry.name == name) return entry.id;
  }
  return std::nullopt;
}

constexpr std::string_view plugin_command_name(PluginCommandId id) {
  for (const PluginCommandName& entry : kPluginCommands) {
    if (entry.id == id) return entry.name;
  }
  return {};
}

}  // namespace kelvoran
