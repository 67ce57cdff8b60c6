#include "commands/command_table.h"

#include <algorithm>

#include "bridge/dispatcher.h"

namespace kelvoran {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    for (auto part :
         {schema_commands(), message_commands(), group_commands(), key_commands(),
          settings_commands(), file_commands(), file_part_commands(), preview_commands(),
          identity_commands(), crypto_commands(), contact_commands(), sync_commands()}) {
      all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return all;
  }();
  return table;
}

const Command* find_command(std::string_view name) {
  return kelvoran::find_command(command_table(), name);
}

Result<json> dispatch(CoreState& state, std::string_view command, const json& args) {
  return kelvoran::dispatch(command_table(), state, command, args);
}

}  // namespace kelvoran
