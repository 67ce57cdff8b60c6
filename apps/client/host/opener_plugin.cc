#include "opener_plugin.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <filesystem>

#include "bridge/args.h"
#include "files/downloaded_path.h"

namespace kelvoran::host {
namespace {

// The downloads path the call names, after the core's argument and containment checks.
Result<std::filesystem::path> requested_path(PluginCommandId id, const json& args) {
  static const std::vector<ArgSpec> kSpecs{text("path")};
  const json& object = plugin_options(args);
  if (Status checked = check_args(plugin_command_name(id), kSpecs, object); !checked) {
    return std::move(checked).take_error();
  }
  return downloaded_path(Args(object).text("path"));
}

QString local_text(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

bool reveal(const std::filesystem::path& path) {
#if defined(Q_OS_MACOS)
  return QProcess::startDetached(QStringLiteral("/usr/bin/open"),
                                 {QStringLiteral("-R"), local_text(path)});
#else
  // No portable way to select a file in every Linux file manager: open its folder.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(local_text(path.parent_path())));
#endif
}

}  // namespace

Plugin opener_plugin() {
  auto open = [](const json& args, PluginReply reply) {
    auto path = requested_path(PluginCommandId::kOpenerOpenPath, args);
    if (!path) return reply(std::move(path).take_error());
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(local_text(*path)))) {
      return reply(fail("could not open " + path->string()));
    }
    reply(json(nullptr));
  };
  auto show = [](const json& args, PluginReply reply) {
    auto path = requested_path(PluginCommandId::kOpenerRevealPath, args);
    if (!path) return reply(std::move(path).take_error());
    if (!reveal(*path)) return reply(fail("could not show " + path->string()));
    reply(json(nullptr));
  };
  return Plugin{
      "opener",
      {{PluginCommandId::kOpenerOpenPath, open}, {PluginCommandId::kOpenerRevealPath, show}}};
}

}  // namespace kelvoran::host
