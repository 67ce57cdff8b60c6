#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/command.h"

namespace kelvoran {

// Told of every panic of a command body: its message and where it was raised ("unknown"
// when not known). Must not throw. The composition root installs the crash hook here.
using PanicReporter = void (*)(const std::string& message, const std::string& location);
void set_panic_reporter(PanicReporter reporter);

// The command named `name` in `table` (sorted by name), or nullptr.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Serves one call: finds the command, checks its arguments, runs its body. An exception
// that escapes the body is the core's panic: it is reported to the installed reporter,
// poisons any lock it unwound through, and rejects the call. Thread-safe.
Result<json> dispatch(std::span<const Command> table, CoreState& state, std::string_view command,
                      const json& args);

// The same for a command already found (and for commands outside the table, in tests).
Result<json> run_command(CoreState& state, const Command& command, const json& args);

}  // namespace kelvoran
