/*
 * Parses the headless host's command line in one pass into HostOptions, then checks the rules that
 * tie options together. An option takes its value either as --name=value or as the next argument.
 * The first error ends parsing with a message naming the option. A repeated option overwrites the
 * earlier value, except --dialog-answers, which appends. After the pass, --help skips the later
 * checks, including the one that requires --data-dir.
 */
#include "host_options.h"

#include <charconv>
#include <limits>

#include "update_source.h"

namespace kelvoran::headless {
namespace {

// The whole text must be a number inside [low, high]: "8080x" fails the end check, "70000" as
// uint16_t fails from_chars as out of range, and "-1" fails for an unsigned type.
template <typename Number>
Result<Number> parse_number(const std::string& option, const std::string& text, Number low,
                            Number high) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return fail(option + " needs a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace

Result<HostOptions> parse_host_options(const std::vector<std::string>& args,
                                       const std::filesystem::path& default_web_root) {
  HostOptions options;
  options.web_root = default_web_root;
  bool has_data_dir = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::string value;
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    // Only a "--" option is split at '='. Otherwise the next argument is the value even when it
    // looks like an option: "--web-root --port" sets web_root to "--port".
    if (size_t equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      // A trailing option without a value fails here, before it is checked for being a known
      // option.
      return fail(option + " needs a value");
    }

    if (option == "--data-dir") {
      if (value.empty()) return fail("--data-dir needs a directory");
      options.data_dir = value;
      has_data_dir = true;
    } else if (option == "--port") {
      // Port 0 is accepted and means an ephemeral port.
      auto port = parse_number<uint16_t>(option, value, 0, std::numeric_limits<uint16_t>::max());
      if (!port) return std::move(port).take_error();
      options.port = *port;
    } else if (option == "--web-root") {
      // Unlike the other path options, an empty value is accepted here.
      options.web_root = value;
    } else if (option == "--dialog-answers") {
      // Parsed without exceptions; invalid JSON comes back as a discarded value.
      json answers = json::parse(value, nullptr, /*allow_exceptions=*/false);
      if (answers.is_discarded() || !answers.is_array()) {
        return fail("--dialog-answers needs a JSON array");
      }
      // Each element is queued in order, and a second --dialog-answers adds to the end of the
      // queue.
      for (json& answer : answers) options.dialog_answers.push_back(std::move(answer));
    } else if (option == "--max-request-bytes") {
      // From 1024 up to and including 2^32 bytes.
      auto bytes = parse_number<uint64_t>(option, value, 1024, uint64_t{1} << 32);
      if (!bytes) return std::move(bytes).take_error();
      options.max_request_bytes = *bytes;
    } else if (option == "--password-file") {
      if (value.empty()) return fail("--password-file needs a file");
      options.password_file = value;
    } else if (option == "--update-endpoint") {
      // Whether a URL counts as a loopback test endpoint is decided by
      // updater::loopback_test_endpoint.
      if (!updater::loopback_test_endpoint(value)) {
        return fail("--update-endpoint needs an http://127.0.0.1 or http://localhost URL");
      }
      options.update_endpoint = value;
    } else if (option == "--update-pubkey") {
      if (value.empty()) return fail("--update-pubkey needs a key");
      options.update_pubkey = value;
    } else if (option == "--update-install-dir") {
      if (value.empty()) return fail("--update-install-dir needs a directory");
      options.update_install_dir = value;
    } else if (option == "--browser") {
      if (value.empty()) return fail("--browser needs a program");
      options.browser = value;
    } else {
      return fail("unknown option: " + option);
    }
  }
  // With --help no further rule is checked, so "--help" alone succeeds without --data-dir.
  if (options.help) return options;
  if (!has_data_dir) return fail("--data-dir is required");
  // The browser cannot type a password, so it needs the password file.
  if (options.browser && !options.password_file) return fail("--browser needs --password-file");
  // Giving only some of the three update options fails: for example --update-pubkey alone is
  // rejected below.
  const bool any_update = options.update_endpoint || !options.update_pubkey.empty() ||
                          !options.update_install_dir.empty();
  const bool all_update = options.update_endpoint && !options.update_pubkey.empty() &&
                          !options.update_install_dir.empty();
  if (any_update && !all_update) {
    return fail("--update-endpoint, --update-pubkey and --update-install-dir go together");
  }
  return options;
}

}  // namespace kelvoran::headless
