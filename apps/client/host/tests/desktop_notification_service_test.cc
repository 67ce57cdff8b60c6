#include "desktop_notification_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace kelvoran::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

struct NotifyCall {
  QString app;
  uint replaces;
  QString summary;
  QString body;
  QStringList actions;
};

// The desktop's service as far as the client uses it. It answers on a connection and thread
// of its own, because the client's start-up question blocks the calling thread.
class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotificationServer(QStringList capabilities)
      : capabilities_(std::move(capabilities)) {}

  std::vector<NotifyCall> calls() {
    QMutexLocker lock(&mutex_);
    return calls_;
  }

 public slots:
  QStringList GetCapabilities() { return capabilities_; }

  uint Notify(const QString& app, uint replaces, const QString& /*icon*/, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& /*hints*/,
              int /*timeout*/) {
    if (summary == QStringLiteral("refused")) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("too many notifications"));
      return 0;
    }
    QMutexLocker lock(&mutex_);
    calls_.push_back({app, replaces, summary, body, actions});
    return replaces != 0 ? replaces : ++last_id_;
  }

  void CloseNotification(uint /*id*/) {}

 private:
  const QStringList capabilities_;
  QMutex mutex_;
  std::vector<NotifyCall> calls_;
  uint last_id_ = 40;
};

bool wait_for(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// Runs the fake service on the session bus for one test.
class ServedNotifications {
 public:
  explicit ServedNotifications(QStringList capabilities)
      : server_(new FakeNotificationServer(std::move(capabilities))),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                           QStringLiteral("fake-notification-server"))) {
    thread_.start();
    server_->moveToThread(&thread_);
    bus_.registerObject(kPath, server_, QDBusConnection::ExportAllSlots);
    bus_.registerService(kService);
  }

  ~ServedNotifications() {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notification-server"));
    thread_.quit();
    thread_.wait();
    delete server_;
  }

  FakeNotificationServer& server() { return *server_; }

  // Sends one of the service's signals.
  void signal(const QString& name, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(kPath, kService, name);
    message.setArguments(arguments);
    bus_.send(message);
  }

 private:
  QThread thread_;
  FakeNotificationServer* server_;
  QDBusConnection bus_;
};

TEST(DesktopNotificationService, IsAbsentWithoutTheDesktopsService) {
  EXPECT_EQ(DesktopNotificationService::connect_to_session(nullptr), nullptr);
}

TEST(DesktopNotificationService, EscapesThePeersTextOnlyForAServiceThatReadsMarkup) {
  const QString body = QStringLiteral("<b>hi</b> & <a href=\"x\">link</a>");
  struct Case {
    QStringList capabilities;
    QString shown_body;
  };
  const Case cases[] = {
      {{QStringLiteral("actions"), QStringLiteral("body")}, body},
      {{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")},
       QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt;")},
  };
  for (const Case& c : cases) {
    ServedNotifications served(c.capabilities);
    auto service = DesktopNotificationService::connect_to_session(nullptr);
    ASSERT_NE(service, nullptr);
    service->notify(1, QStringLiteral("Bob"), body, 0);
    ASSERT_TRUE(wait_for([&] { return served.server().calls().size() == 1; }));
    const NotifyCall call = served.server().calls().front();
    EXPECT_EQ(call.body, c.shown_body);
    EXPECT_EQ(call.summary, QStringLiteral("Bob"));
    EXPECT_EQ(call.app, QStringLiteral("kelvoran"));
    EXPECT_TRUE(call.actions.contains(QStringLiteral("default")));
  }
}

TEST(DesktopNotificationService, ReportsIdsReplacementsClicksClosesAndFailures) {
  ServedNotifications served({QStringLiteral("actions")});
  auto service = DesktopNotificationService::connect_to_session(nullptr);
  ASSERT_NE(service, nullptr);
  std::vector<std::pair<quint64, uint>> shown;
  std::vector<quint64> failed;
  std::vector<uint> clicked;
  std::vector<uint> closed;
  QObject::connect(service.get(), &DesktopNotificationService::shown,
                   [&](quint64 token, uint id) { shown.emplace_back(token, id); });
  QObject::connect(service.get(), &DesktopNotificationService::failed,
                   [&](quint64 token, const QString&) { failed.push_back(token); });
  QObject::connect(service.get(), &DesktopNotificationService::clicked,
                   [&](uint id) { clicked.push_back(id); });
  QObject::connect(service.get(), &DesktopNotificationService::closed,
                   [&](uint id) { closed.push_back(id); });

  service->notify(5, QStringLiteral("Bob"), QStringLiteral("one"), 0);
  ASSERT_TRUE(wait_for([&] { return shown.size() == 1; }));
  const uint id = shown.front().second;
  EXPECT_EQ(shown.front().first, 5u);
  service->notify(6, QStringLiteral("Bob"), QStringLiteral("two"), id);
  service->notify(7, QStringLiteral("refused"), QStringLiteral("three"), 0);
  ASSERT_TRUE(wait_for([&] { return shown.size() == 2 && failed.size() == 1; }));
  EXPECT_EQ(served.server().calls().back().replaces, id);
  EXPECT_EQ(shown.back(), std::make_pair(quint64{6}, id));
  EXPECT_EQ(failed.front(), 7u);

  served.signal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("other")});
  served.signal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
  served.signal(QStringLiteral("NotificationClosed"), {id, 2u});
  ASSERT_TRUE(wait_for([&] { return !closed.empty(); }));
  EXPECT_EQ(clicked, std::vector<uint>{id});
  EXPECT_EQ(closed, std::vector<uint>{id});
}

}  // namespace
}  // namespace kelvoran::host

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "desktop_notification_service_test.moc"
