#include "plugin_registry.h"

#include <cassert>

namespace kelvoran::host {

void PluginRegistry::add(Plugin plugin) {
  for ([[maybe_unused]] const Plugin& existing : plugins_) {
    assert(existing.kind != plugin.kind && "plug-in registered twice");
  }
  plugins_.push_back(std::move(plugin));
}

const PluginCommand* PluginRegistry::find(std::string_view full_name) const {
  std::optional<PluginCommandId> id = find_plugin_command(full_name);
  if (!id) return nullptr;
  for (const Plugin& plugin : plugins_) {
    for (const PluginCommand& entry : plugin.commands) {
      if (entry.id == *id) return &entry;
    }
  }
  return nullptr;
}

const json& plugin_options(const json& args) {
  static const json kEmpty = json::object();
  if (!args.is_object()) return kEmpty;
  auto options = args.find("options");
  if (options != args.end() && options->is_object()) return *options;
  return args;
}

}  // namespace kelvoran::host
