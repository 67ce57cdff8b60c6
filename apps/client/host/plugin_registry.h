#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/plugin_commands.h"

namespace kelvoran::host {

// How a plug-in command answers: exactly once, on the GUI thread, possibly after the
// handler has returned (a dialog answers when the user closes it).
using PluginReply = std::function<void(Result<json>)>;

// Plug-in commands run on the GUI thread, because most of them drive native windows.
using PluginHandler = std::function<void(const json& args, PluginReply reply)>;

struct PluginCommand {
  PluginCommandId id;  // its name is in the core's list (bridge/plugin_commands.h)
  PluginHandler handler;
};

// One plug-in: its kind ("dialog") and the commands of that kind this host implements.
struct Plugin {
  std::string kind;
  std::vector<PluginCommand> commands;
};

// The plug-ins in the order they were registered.
class PluginRegistry {
 public:
  void add(Plugin plugin);

  // The implementation of the command of that full name, or nullptr.
  const PluginCommand* find(std::string_view full_name) const;

  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  std::vector<Plugin> plugins_;
};

// Reads the options object of a plug-in call: the "options" member when the page sends
// one, else the arguments object itself.
const json& plugin_options(const json& args);

}  // namespace kelvoran::host
