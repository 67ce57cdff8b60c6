#include "updater_plugin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/crash_hook.h"
#include "bridge/args.h"
#include "host_config.h"
#include "host_log.h"
#include "platform_key.h"
#include "update_source.h"
#include "updater.h"

namespace kelvoran::host {
namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

// The updater and the one thread its blocking work runs on. Owned by the plug-in's
// handlers; the pool's destructor waits for a running install, so that an exit never
// leaves one half-done.
struct UpdaterService {
  explicit UpdaterService(updater::UpdaterConfig config) : updater(std::move(config)) {
    pool.setMaxThreadCount(1);
  }
  updater::Updater updater;
  QThreadPool pool;
};

updater::UpdaterConfig desktop_config() {
  std::vector<std::string> warnings;
  updater::UpdaterConfig config;
  config.source = updater::overridden_update_source(
      updater::build_update_source(kUpdateHost, kUpdatePublicKey),
      environment(updater::kEndpointVariable), environment(updater::kPublicKeyVariable), warnings);
  for (const std::string& warning : warnings) qCWarning(lcHost).noquote() << warning.c_str();

  const QFileInfo executable(QCoreApplication::applicationFilePath());
  config.install_dir = executable.absolutePath().toStdString();
  config.executable_name = executable.fileName().toStdString();
  config.current_version = kAppVersion;
  config.platform = std::string(updater::platform_key());
  return config;
}

// Runs `work` on the service's thread and hands its answer to `reply` on the GUI thread.
void run_blocking(const std::shared_ptr<UpdaterService>& service, const char* failure_log,
                  std::function<Result<json>()> work, PluginReply reply) {
  service->pool.start([work = std::move(work), reply = std::move(reply), failure_log] {
    Result<json> result = work();
    if (!result) qCWarning(lcHost).noquote() << failure_log << result.error().c_str();
    QMetaObject::invokeMethod(
        qApp, [reply, result = std::move(result)] { reply(result); }, Qt::QueuedConnection);
  });
}

}  // namespace

Plugin updater_plugin() {
  auto service = std::make_shared<UpdaterService>(desktop_config());
  const updater::UpdaterConfig& config = service->updater.config();
  if (!config.source.endpoint) {
    qCInfo(lcHost) << "updates are off: this build names no update host";
  } else {
    qCInfo(lcHost).noquote() << "update endpoint" << config.source.endpoint->text().c_str();
  }
  if (int removed = updater::remove_previous_files(config.install_dir); removed > 0) {
    qCInfo(lcHost) << "removed" << removed << "files kept aside by the last update";
  }

  auto check = [service](const json&, PluginReply reply) {
    run_blocking(
        service, "update check failed:", [service] { return service->updater.check(); },
        std::move(reply));
  };
  auto install = [service](const json& args, PluginReply reply) {
    static const std::vector<ArgSpec> kSpecs{text("version")};
    const json& options = plugin_options(args);
    if (Status checked = check_args(
            plugin_command_name(PluginCommandId::kUpdaterDownloadAndInstall), kSpecs, options);
        !checked) {
      reply(std::move(checked).take_error());
      return;
    }
    std::string version = Args(options).text("version");
    run_blocking(
        service, "update install failed:",
        [service, version] { return service->updater.download_and_install(version); },
        std::move(reply));
  };
  auto status = [service](const json&, PluginReply reply) { reply(service->updater.status()); };
  return Plugin{"updater",
                {{PluginCommandId::kUpdaterCheck, check},
                 {PluginCommandId::kUpdaterDownloadAndInstall, install},
                 {PluginCommandId::kUpdaterStatus, status}}};
}

}  // namespace kelvoran::host
