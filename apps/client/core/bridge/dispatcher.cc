#include "bridge/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "base/panic.h"

namespace kelvoran {
namespace {
std::atomic<PanicReporter> g_panic_reporter{nullptr};
}

void set_panic_reporter(PanicReporter reporter) { g_panic_reporter.store(reporter); }

const Command* find_command(std::span<const Command> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

Result<json> dispatch(std::span<const Command> table, CoreState& state, std::string_view name,
                      const json& args) {
  const Command* command = find_command(table, name);
  if (command == nullptr) return fail("unknown command: " + std::string(name));
  return run_command(state, *command, args);
}

Result<json> run_command(CoreState& state, const Command& command, const json& args) {
  std::string_view name = command.name;
  static const json kEmpty = json::object();
  const json& object = args.is_object() ? args : kEmpty;
  if (Status checked = check_args(name, command.args, object); !checked) {
    return std::move(checked).take_error();
  }

  std::string message;
  std::string location = "unknown";
  try {
    return command.handler(Args(object), state);
  } catch (const Panic& panic) {
    message = panic.what();
    location = panic.location();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown panic";
  }
  if (PanicReporter reporter = g_panic_reporter.load()) reporter(message, location);
  return fail("command " + std::string(name) + " panicked: " + message);
}

}  // namespace kelvoran
