#include "static_context.h"

#include <pthread.h>

#include <QFile>
#include <QString>
#include <cstdlib>
#include <optional>

#include "app/crash_hook.h"
#include "files/data_dir.h"
#include "host_config.h"
#include "web_paths.h"

namespace kelvoran::host {
namespace {

constexpr size_t kContextThreadStack = size_t{8} << 20;

Result<QUrl> start_url() {
  const char* dev_server = std::getenv(kDevServerVariable);
  if (dev_server == nullptr || *dev_server == '\0') {
    QUrl url;
    url.setScheme(QString::fromLatin1(kAppScheme));
    url.setHost(QString::fromLatin1(kAppHost));
    url.setPath(QStringLiteral("/"));
    return url;
  }
  const QUrl url(QString::fromLocal8Bit(dev_server), QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
    return fail(std::string(kDevServerVariable) + " is not an http(s) URL: " + dev_server);
  }
  return url;
}

}  // namespace

Result<StaticContext> build_static_context() {
  StaticContext context;
  context.product_name = QStringLiteral("kelvoran");
  context.version = QString::fromLatin1(kAppVersion);
  context.bundle_identifier = QString::fromLatin1(kBundleIdentifier);
  context.description = QStringLiteral("kelvoran — decentralized encrypted P2P communication");
  context.window_title = QStringLiteral("kelvoran");
  context.inner_size = QSize(768, 600);
  context.default_discovery_url = QString::fromLatin1(kDefaultDiscoveryUrl);

  auto url = start_url();
  if (!url) return std::move(url).take_error();
  context.start_url = *url;
  context.uses_dev_server = context.start_url.scheme() != QString::fromLatin1(kAppScheme);

  const QString index = QString::fromLatin1(kWebResourceRoot) + QStringLiteral("/index.html");
  if (!QFile::exists(index)) return fail("the embedded web assets have no index.html");
  if (!QFile::exists(QString::fromLatin1(kWebChannelResource))) {
    return fail("Qt's qwebchannel.js resource is missing");
  }
  context.has_web_build = !QFile::exists(QStringLiteral(":/web/.missing-web-build"));
  return context;
}

Result<StaticContext> build_static_context_on_own_thread() {
  struct Job {
    std::optional<Result<StaticContext>> result;
    static void* run(void* self) {
      static_cast<Job*>(self)->result.emplace(build_static_context());
      return nullptr;
    }
  } job;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &Job::run, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace kelvoran::host
