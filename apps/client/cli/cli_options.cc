/*
 * Turns the command-line arguments after the program name into CliOptions in one left-to-right
 * pass. The first unknown option, or a flag that lacks its value, stops parsing with an error.
 */
#include "cli_options.h"

namespace kelvoran {

Result<CliOptions> parse_cli_options(const std::vector<std::string>& args) {
  CliOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--list") {
      options.list = true;
    } else if (arg == "--data-dir") {
      // A flag given last with no argument after it fails here instead of reading past the end.
      if (i + 1 == args.size()) return fail("--data-dir needs a directory");
      options.data_dir = args[++i];
    } else if (arg.rfind("--data-dir=", 0) == 0) {
      options.data_dir = arg.substr(11);
    } else if (arg == "--allow-path") {
      if (i + 1 == args.size()) return fail("--allow-path needs a directory");
      options.allowed_paths.emplace_back(args[++i]);
    } else if (arg.rfind("--allow-path=", 0) == 0) {
      options.allowed_paths.emplace_back(arg.substr(13));
    } else {
      return fail("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace kelvoran
