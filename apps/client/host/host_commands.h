#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/args.h"

namespace kelvoran::host {

// Core commands this host answers itself, in place of the core's implementation: the same
// name, arguments and error texts, made with the platform's own libraries. The bridge looks
// here before the core's table.
struct HostCommand {
  std::string_view name;
  std::vector<ArgSpec> args;
  Result<json> (*handler)(const Args& args);
};

// The host's command of that name, or nullptr.
const HostCommand* find_host_command(std::string_view name);

// Checks the arguments as the core would, then runs the command; an exception becomes an
// error text. Thread-safe: runs on the bridge's worker threads.
Result<json> run_host_command(const HostCommand& command, const json& args);

}  // namespace kelvoran::host
