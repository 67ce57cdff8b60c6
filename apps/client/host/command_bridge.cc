#include "command_bridge.h"

#include <QMetaObject>
#include <QPointer>
#include <string>

#include "base/json_depth.h"
#include "bridge/raw_json.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "host_commands.h"
#include "host_log.h"
#include "plugin_registry.h"

namespace kelvoran::host {
namespace {

// Enough workers that a slow key derivation does not hold up the database commands
// queued behind it; the database mutex serialises them anyway.
constexpr int kBridgeThreads = 4;
constexpr uint kBridgeThreadStack = 8u << 20;

// A pre-serialised answer goes out unchanged, converted from where it lies.
QString json_text(const json& value) {
  std::string storage;
  std::string_view text = answer_view(value, storage);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Result<json> parse_call_args(std::string_view command, std::string_view args_json) {
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
  auto parsed = parse_json_bounded(args_json);
  if (!parsed) return std::move(parsed).take_error();
  json args = std::move(parsed).value();
  if (args.is_discarded()) {
    return fail("arguments of command " + std::string(command) + " are not valid JSON");
  }
  return args;
}

CommandBridge::CommandBridge(CoreState& state, const PluginRegistry& plugins, QObject* parent)
    : QObject(parent), state_(state), plugins_(plugins) {
  pool_.setMaxThreadCount(kBridgeThreads);
  pool_.setStackSize(kBridgeThreadStack);
}

CommandBridge::~CommandBridge() { pool_.waitForDone(); }

void CommandBridge::shut_down() {
  closed_ = true;
  pool_.waitForDone();
}

void CommandBridge::invoke(int callId, const QString& command, const QString& argsJson) {
  if (closed_) return;
  std::string name = command.toStdString();
  std::string args_text = argsJson.toStdString();

  if (name.starts_with(kPluginPrefix)) {
    const PluginCommand* plugin = plugins_.find(name);
    if (plugin == nullptr) {
      answer(callId, fail("unknown command: " + name));
      return;
    }
    auto args = parse_call_args(name, args_text);
    if (!args) {
      answer(callId, std::move(args).take_error());
      return;
    }
    // A dialog may answer after the window (and this bridge) went away.
    plugin->handler(*args, [self = QPointer<CommandBridge>(this), callId](Result<json> result) {
      if (self) self->answer(callId, result);
    });
    return;
  }

  pool_.start([this, callId, name = std::move(name), args_text = std::move(args_text)] {
    auto args = parse_call_args(name, args_text);
    // A command this host makes itself (with the platform's libraries) wins over the core's.
    Result<json> result = std::move(args);
    if (result) {
      const HostCommand* own = find_host_command(name);
      result = own ? run_host_command(*own, *result) : dispatch(state_, name, *result);
    }
    QMetaObject::invokeMethod(
        this, [this, callId, result = std::move(result)] { answer(callId, result); },
        Qt::QueuedConnection);
  });
}

void CommandBridge::answer(int call_id, const Result<json>& result) {
  if (result) {
    emit reply(call_id, true, json_text(result.value()));
  } else {
    emit reply(call_id, false, json_text(json(result.error())));
  }
}

}  // namespace kelvoran::host
