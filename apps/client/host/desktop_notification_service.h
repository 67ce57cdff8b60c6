#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

namespace kelvoran::host {

// The desktop's notification service (org.freedesktop.Notifications on the session bus).
// `notify` is asynchronous: the id the service gives arrives in `shown`, or the failure in
// `failed`; a click on the notification's default action arrives in `clicked`. GUI thread only.
class DesktopNotificationService final : public QObject {
  Q_OBJECT

 public:
  // Null when there is no session bus or no service on it.
  static std::unique_ptr<DesktopNotificationService> connect_to_session(QObject* parent);
  ~DesktopNotificationService() override;

  // `token` comes back in `shown` or `failed`; `replaces` is an id the service gave (0: none).
  void notify(quint64 token, const QString& title, const QString& body, uint replaces);
  void close(uint id);

 signals:
  void shown(quint64 token, uint id);
  void failed(quint64 token, const QString& error);
  void clicked(uint id);
  void closed(uint id);

 private:
  DesktopNotificationService(const QDBusConnection& bus, bool body_markup, QObject* parent);

 private slots:
  void on_action_invoked(uint id, const QString& action);
  void on_notification_closed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  bool body_markup_;
};

// The body as the service shows it: with "body-markup", the peer's text must not become
// markup, so its special characters are escaped.
QString notification_body(const QString& body, bool body_markup);

}  // namespace kelvoran::host
