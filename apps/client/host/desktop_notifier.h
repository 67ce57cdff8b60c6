#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>

#include "desktop_notification_service.h"

class QLabel;
class QSystemTrayIcon;
class QWebEngineNotification;

namespace kelvoran::host {

// A small frameless note in the top-right corner of the screen, for desktops without a
// notification area. Hides itself after a few seconds; a click emits `clicked`.
class NotificationPopup final : public QFrame {
  Q_OBJECT

 public:
  explicit NotificationPopup(QWidget* parent);
  void present(const QString& title, const QString& message);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* title_;
  QLabel* message_;
  QTimer hide_timer_;
};

// The profile's notification presenter: shows the page's notifications through the desktop's
// notification service, one per tag (a newer one with the same tag replaces the older);
// without that service, as a tray message where the desktop has a notification area, else
// as the popup above, one at a time. Clicking one tells the page and brings the window
// forward. GUI thread only.
class DesktopNotifier final : public QObject {
  Q_OBJECT

 public:
  // `window` is the main window; it must outlive the notifier.
  explicit DesktopNotifier(QWidget* window);
  ~DesktopNotifier() override;

  void present(std::unique_ptr<QWebEngineNotification> notification);

 private:
  // A notification handed to the desktop's service, until the service or the page closes it.
  struct Shown {
    QString tag;
    uint id = 0;  // the service's; 0 until it answers
    std::unique_ptr<QWebEngineNotification> page;
  };

  void present_on_service(std::unique_ptr<QWebEngineNotification> notification);
  void present_fallback(std::unique_ptr<QWebEngineNotification> notification);
  void on_service_failed(quint64 token, const QString& error);
  void forget(quint64 token);
  void raise_window();
  void on_clicked();

  QWidget* window_;
  std::unique_ptr<DesktopNotificationService> service_;
  std::map<quint64, Shown> shown_;
  quint64 next_token_ = 1;
  QSystemTrayIcon* tray_ = nullptr;  // owned through QObject parenting, when a tray exists
  QPointer<NotificationPopup> popup_;
  std::unique_ptr<QWebEngineNotification> current_;
};

}  // namespace kelvoran::host
