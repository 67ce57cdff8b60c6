// kelvoran-cli: the core without a window. Runs the setup step, then answers one JSON
// call per input line with one JSON line on standard output. The core's own log lines go
// to standard error so that standard output holds only answers.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/setup.h"
#include "base/core_log.h"
#include "base/json_depth.h"
#include "bridge/raw_json.h"
#include "cli_options.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "files/private_files.h"

namespace {

using kelvoran::json;

std::string failure_line(const std::string& error) {
  return kelvoran::answer_text({{"ok", false}, {"error", error}});
}

std::string answer_line(kelvoran::CoreState& state, const std::string& line) {
  auto parsed = kelvoran::parse_json_bounded(line);
  if (!parsed) return failure_line(parsed.error());
  json request = std::move(parsed).value();
  if (request.is_discarded() || !request.is_object()) {
    return failure_line("request is not a JSON object");
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return failure_line("request has no \"cmd\" text");
  }
  auto args = request.find("args");
  json empty = json::object();
  auto result =
      kelvoran::dispatch(state, cmd->get<std::string>(), args == request.end() ? empty : *args);
  if (!result) return failure_line(result.error());
  // Spliced as text: a pre-serialised answer goes out unchanged.
  return "{\"ok\":true,\"value\":" + kelvoran::answer_text(result.value()) + "}";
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

  kelvoran::use_private_umask();
  kelvoran::set_core_log_stream(kelvoran::LogStream::kStderr);
  kelvoran::CoreState state;
  state.data_dir_override = options->data_dir;
  state.allowed_folders = options->allowed_paths;
  if (auto setup = kelvoran::run_setup(state, kelvoran::default_extension_candidates()); !setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << answer_line(state, line) << std::endl;
  }
  kelvoran::finalize_on_exit(state);
  return 0;
}
