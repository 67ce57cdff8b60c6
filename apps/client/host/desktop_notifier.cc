#include "desktop_notifier.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWebEngineNotification>

#include "app_icon.h"
#include "host_log.h"

namespace kelvoran::host {
namespace {

constexpr int kShownMillis = 6000;
constexpr int kPopupWidth = 320;
constexpr int kScreenMargin = 16;
// Notifications the service never reported closed are forgotten beyond this many.
constexpr std::size_t kMaxShown = 64;

}  // namespace

NotificationPopup::NotificationPopup(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus),
      title_(new QLabel(this)),
      message_(new QLabel(this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setObjectName(QStringLiteral("notificationPopup"));
  setStyleSheet(QStringLiteral(
      "#notificationPopup { background: #15181d; border: 1px solid #2a2f37; border-radius: 8px; }"
      "QLabel { color: #e5e7eb; }"));
  setFixedWidth(kPopupWidth);
  // The page's text is shown as text, never as markup.
  title_->setTextFormat(Qt::PlainText);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addWidget(message_);
  hide_timer_.setSingleShot(true);
  connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
}

void NotificationPopup::present(const QString& title, const QString& message) {
  title_->setText(title);
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
  adjustSize();
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    move(area.right() - width() - kScreenMargin, area.top() + kScreenMargin);
  }
  show();
  raise();
  hide_timer_.start(kShownMillis);
}

void NotificationPopup::mousePressEvent(QMouseEvent* event) {
  event->accept();
  hide();
  emit clicked();
}

DesktopNotifier::DesktopNotifier(QWidget* window)
    : QObject(window),
      window_(window),
      service_(DesktopNotificationService::connect_to_session(nullptr)) {
  if (service_) {
    connect(service_.get(), &DesktopNotificationService::shown, this,
            [this](quint64 token, uint id) {
              const auto found = shown_.find(token);
              if (found != shown_.end()) found->second.id = id;
            });
    connect(service_.get(), &DesktopNotificationService::failed, this,
            &DesktopNotifier::on_service_failed);
    connect(service_.get(), &DesktopNotificationService::clicked, this, [this](uint id) {
      for (auto& [token, entry] : shown_) {
        if (entry.id != id) continue;
        entry.page->click();
        raise_window();
        return;
      }
    });
    connect(service_.get(), &DesktopNotificationService::closed, this, [this](uint id) {
      for (const auto& [token, entry] : shown_) {
        if (entry.id == id) return forget(token);
      }
    });
    return;
  }
  qCInfo(lcHost) << "no desktop notification service; notifications use the"
                 << (QSystemTrayIcon::isSystemTrayAvailable() ? "tray" : "popup");
  if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
    tray_ = new QSystemTrayIcon(app_icon(), this);
    tray_->setToolTip(QStringLiteral("kelvoran"));
    connect(tray_, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::on_clicked);
    tray_->show();
  }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::present(std::unique_ptr<QWebEngineNotification> notification) {
  notification->show();
  if (service_) {
    present_on_service(std::move(notification));
  } else {
    present_fallback(std::move(notification));
  }
}

void DesktopNotifier::present_on_service(std::unique_ptr<QWebEngineNotification> notification) {
  const QString tag = notification->tag();
  uint replaces = 0;
  if (!tag.isEmpty()) {
    for (auto& [token, entry] : shown_) {
      if (entry.tag != tag) continue;
      replaces = entry.id;
      forget(token);
      break;
    }
  }
  while (shown_.size() >= kMaxShown) forget(shown_.begin()->first);

  const quint64 token = next_token_++;
  QWebEngineNotification* page = notification.get();
  connect(page, &QWebEngineNotification::closed, this, [this, token] {
    const auto found = shown_.find(token);
    if (found == shown_.end()) return;
    if (found->second.id != 0) service_->close(found->second.id);
    forget(token);
  });
  const QString title = page->title();
  const QString message = page->message();
  shown_.emplace(token, Shown{tag, 0, std::move(notification)});
  service_->notify(token, title, message, replaces);
}

void DesktopNotifier::on_service_failed(quint64 token, const QString& error) {
  const auto found = shown_.find(token);
  if (found == shown_.end()) return;
  qCWarning(lcHost) << "desktop notification failed:" << error;
  std::unique_ptr<QWebEngineNotification> page = std::move(found->second.page);
  shown_.erase(found);
  disconnect(page.get(), &QWebEngineNotification::closed, this, nullptr);
  present_fallback(std::move(page));
}

void DesktopNotifier::forget(quint64 token) {
  const auto found = shown_.find(token);
  if (found == shown_.end()) return;
  // The page's notification may be the sender of the signal being handled.
  found->second.page.release()->deleteLater();
  shown_.erase(found);
}

void DesktopNotifier::present_fallback(std::unique_ptr<QWebEngineNotification> notification) {
  current_ = std::move(notification);
  QWebEngineNotification* shown = current_.get();
  connect(shown, &QWebEngineNotification::closed, this, [this, shown] {
    if (current_.get() != shown) return;
    if (popup_) popup_->hide();
    // Deleting the sender inside its own signal is not allowed.
    current_.release()->deleteLater();
  });

  if (tray_ != nullptr) {
    tray_->showMessage(shown->title(), shown->message(), app_icon(), kShownMillis);
    return;
  }
  if (!popup_) {
    popup_ = new NotificationPopup(window_);
    connect(popup_, &NotificationPopup::clicked, this, &DesktopNotifier::on_clicked);
  }
  popup_->present(shown->title(), shown->message());
}

void DesktopNotifier::on_clicked() {
  if (current_) current_->click();
  raise_window();
}

void DesktopNotifier::raise_window() {
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

}  // namespace kelvoran::host
