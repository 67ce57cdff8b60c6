#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/args.h"

namespace kelvoran {

// The state the commands share. Defined by the layer that declares the commands
// (commands/core_state.h); the bridge only passes it through.
struct CoreState;

// A command body. It runs only after its arguments have been checked against the specs.
using Handler = Result<json> (*)(const Args& args, CoreState& state);

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Handler handler;
};

}  // namespace kelvoran
