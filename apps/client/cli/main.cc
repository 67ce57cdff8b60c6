// kelvoran-cli: the core without a window. Runs the setup step, then answers one JSON
// call per input line with one JSON line on standard output. The core's own log lines go
// to standard error so that standard output holds only answers.
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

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

// Writes the answer line of one request line.
void answer_line(kelvoran::CoreState& state, const std::string& line, std::ostream& out) {
  auto parsed = kelvoran::parse_json_bounded(line);
  if (!parsed) {
    out << failure_line(parsed.error()) << std::endl;
    return;
  }
  json request = std::move(parsed).value();
  if (request.is_discarded() || !request.is_object()) {
    out << failure_line("request is not a JSON object") << std::endl;
    return;
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    out << failure_line("request has no \"cmd\" text") << std::endl;
    return;
  }
  auto args = request.find("args");
  json empty = json::object();
  auto result =
      kelvoran::dispatch(state, cmd->get<std::string>(), args == request.end() ? empty : *args);
  if (!result) {
    out << failure_line(result.error()) << std::endl;
    return;
  }
  // Spliced as text, written from where it lies: a pre-serialised answer goes out unchanged
  // and uncopied.
  std::string storage;
  std::string_view value = kelvoran::answer_view(result.value(), storage);
  out << "{\"ok\":true,\"value\":";
  out.write(value.data(), static_cast<std::streamsize>(value.size()));
  out << '}' << std::endl;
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
    answer_line(state, line, std::cout);
  }
  kelvoran::finalize_on_exit(state);
  return 0;
}
