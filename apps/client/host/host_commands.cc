#include "host_commands.h"

#include <array>
#include <exception>
#include <string>

#include "qt_image_preview.h"

namespace kelvoran::host {
namespace {

const std::array<HostCommand, 1>& host_commands() {
  static const std::array<HostCommand, 1> kCommands{{
      {"file_preview", {text("path")}, file_preview_with_qt},
  }};
  return kCommands;
}

}  // namespace

const HostCommand* find_host_command(std::string_view name) {
  for (const HostCommand& command : host_commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

Result<json> run_host_command(const HostCommand& command, const json& args) {
  if (Status checked = check_args(command.name, command.args, args); !checked) {
    return std::move(checked).take_error();
  }
  try {
    return command.handler(Args(args));
  } catch (const std::exception& error) {
    return fail("command " + std::string(command.name) + " failed: " + error.what());
  }
}

}  // namespace kelvoran::host
