#include "desktop_notification_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include "host_log.h"

namespace kelvoran::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDefaultAction = QStringLiteral("default");
// Start-up asks for the capabilities once; a service that does not answer soon is not used.
constexpr int kCapabilitiesTimeoutMillis = 2000;
constexpr int kNotifyTimeoutMillis = 5000;
// -1: the service's own display time.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

QString notification_body(const QString& body, bool body_markup) {
  return body_markup ? body.toHtmlEscaped() : body;
}

std::unique_ptr<DesktopNotificationService> DesktopNotificationService::connect_to_session(
    QObject* parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return nullptr;
  // Activatable services start on the first call; a desktop without one has no name at all.
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  const bool registered = bus.interface()->isServiceRegistered(kService).value() ||
                          (activatable.isValid() && activatable.value().contains(kService));
  if (!registered) return nullptr;
  const QDBusReply<QStringList> capabilities = bus.call(
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")),
      QDBus::Block, kCapabilitiesTimeoutMillis);
  if (!capabilities.isValid()) {
    qCWarning(lcHost) << "desktop notification service unavailable:"
                      << capabilities.error().message();
    return nullptr;
  }
  const bool body_markup = capabilities.value().contains(QStringLiteral("body-markup"));
  return std::unique_ptr<DesktopNotificationService>(
      new DesktopNotificationService(bus, body_markup, parent));
}

DesktopNotificationService::DesktopNotificationService(const QDBusConnection& bus, bool body_markup,
                                                       QObject* parent)
    : QObject(parent), bus_(bus), body_markup_(body_markup) {
  bus_.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
               SLOT(on_action_invoked(uint, QString)));
  bus_.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
               SLOT(on_notification_closed(uint, uint)));
}

DesktopNotificationService::~DesktopNotificationService() = default;

void DesktopNotificationService::notify(quint64 token, const QString& title, const QString& body,
                                        uint replaces) {
  const QStringList actions{kDefaultAction, QStringLiteral("Open")};
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kelvoran")}};
  QDBusMessage message =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  message << QStringLiteral("kelvoran") << replaces << QStringLiteral("kelvoran") << title
          << notification_body(body, body_markup_) << actions << hints << kServerDefaultTimeout;
  const QDBusPendingCall call = bus_.asyncCall(message, kNotifyTimeoutMillis);
  auto* watcher = new QDBusPendingCallWatcher(call, this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, token](QDBusPendingCallWatcher* finished) {
                     const QDBusPendingReply<uint> reply = *finished;
                     if (reply.isError()) {
                       emit failed(token, reply.error().message());
                     } else {
                       emit shown(token, reply.value());
                     }
                     finished->deleteLater();
                   });
}

void DesktopNotificationService::close(uint id) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                        QStringLiteral("CloseNotification"));
  message << id;
  bus_.asyncCall(message);
}

void DesktopNotificationService::on_action_invoked(uint id, const QString& action) {
  if (action == kDefaultAction) emit clicked(id);
}

void DesktopNotificationService::on_notification_closed(uint id, uint /*reason*/) {
  emit closed(id);
}

}  // namespace kelvoran::host
