// kelvoran-cli: the core without a window. Runs the setup step, then answers one JSON
// call per input line with one JSON line on standard output. The core's own log lines go
// to standard error so that standard output holds only answers.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/setup.h"
#include "base/core_log.h"
#include "cli_options.h"
#include "commands/command_table.h"
#include "commands/core_state.h"

namespace {

using kelvoran::json;

json answer_line(kelvoran::CoreState& state, const std::string& line) {
  json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded() || !request.is_object()) {
    return {{"ok", false}, {"error", "request is not a JSON object"}};
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return {{"ok", false}, {"error", "request has no \"cmd\" text"}};
  }
  auto args = request.find("args");
  json empty = json::object();
  auto result =
      kelvoran::dispatch(state, cmd->get<std::string>(), args == request.end() ? empty : *args);
  if (result) return {{"ok", true}, {"value", std::move(result).value()}};
  return {{"ok", false}, {"error", result.error()}};
}

}  // namespace

int main(int argc, char** argv) {
  auto options = kelvoran::parse_cli_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), kelvoran::kCliUsage);
    return 2;
  }
  if (options->list) {
    for (const auto& command : kelvoran::command_table()) std::cout << command.name << '\n';
    return 0;
  }

  kelvoran::set_core_log_stream(kelvoran::LogStream::kStderr);
  kelvoran::CoreState state;
  state.data_dir_override = options->data_dir;
  if (auto setup = kelvoran::run_setup(state, kelvoran::default_extension_candidates()); !setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << answer_line(state, line).dump(-1, ' ', false, json::error_handler_t::replace)
              << std::endl;
  }
  kelvoran::finalize_on_exit(state);
  return 0;
}
