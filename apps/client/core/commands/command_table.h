#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/command.h"

namespace kelvoran {

// Each command family lists its own commands; the command table merges them.
std::vector<Command> message_commands();
std::vector<Command> group_commands();
std::vector<Command> key_commands();
std::vector<Command> settings_commands();
std::vector<Command> schema_commands();
std::vector<Command> file_commands();
std::vector<Command> file_part_commands();
std::vector<Command> preview_commands();
std::vector<Command> identity_commands();
std::vector<Command> crypto_commands();
std::vector<Command> contact_commands();
std::vector<Command> sync_commands();

// Every registered command, sorted by name.
const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

// Serves one call against the command table; see bridge/dispatcher.h.
Result<json> dispatch(CoreState& state, std::string_view command, const json& args);

}  // namespace kelvoran
