#include "process_plugin.h"

#include <QCoreApplication>
#include <QTimer>

#include "bridge/args.h"

namespace kelvoran::host {

Plugin process_plugin(ProcessControl& control) {
  auto exit = [](const json& args, PluginReply reply) {
    static const std::vector<ArgSpec> kSpecs{int32_or_null("code")};
    const json& object = plugin_options(args);
    if (Status checked =
            check_args(plugin_command_name(PluginCommandId::kProcessExit), kSpecs, object);
        !checked) {
      reply(std::move(checked).take_error());
      return;
    }
    const int code = static_cast<int>(Args(object).int64_or("code", 0));
    reply(json(nullptr));
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
  };
  auto restart = [&control](const json&, PluginReply reply) {
    control.restart_requested = true;
    reply(json(nullptr));
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  };
  return Plugin{
      "process",
      {{PluginCommandId::kProcessExit, exit}, {PluginCommandId::kProcessRestart, restart}}};
}

}  // namespace kelvoran::host
