#include "desktop_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/crash_hook.h"
#include "app/setup.h"
#include "app_icon.h"
#include "app_scheme.h"
#include "asset_scheme.h"
#include "command_bridge.h"
#include "commands/core_state.h"
#include "commands/path_grants.h"
#include "data_dir_lock.h"
#include "desktop_notifier.h"
#include "dialog_plugin.h"
#include "files/private_files.h"
#include "host_log.h"
#include "notification_plugin.h"
#include "opener_plugin.h"
#include "origin_policy.h"
#include "plugin_registry.h"
#include "process_plugin.h"
#include "qt_image_preview.h"
#include "static_context.h"
#include "updater_plugin.h"
#include "web_page.h"
#include "web_paths.h"

namespace kelvoran::host {
namespace {

// The web view's own storage (local storage, IndexedDB, cache), kept under the data
// directory so that it lives and dies with the rest of the user's data.
std::unique_ptr<QWebEngineProfile> make_profile(const std::filesystem::path& data_dir,
                                                const OriginPolicy& origin) {
  auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("kelvoran"));
  const QString storage = QString::fromStdString((data_dir / "webview").string());
  profile->setPersistentStoragePath(storage);
  profile->setCachePath(storage + QStringLiteral("/cache"));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile.get()));
  profile->installUrlSchemeHandler(kAssetScheme, new AssetSchemeHandler(origin, profile.get()));

  QWebEngineSettings* settings = profile->settings();
  // Message sounds play while the window is in the background, without a user gesture.
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
  return profile;
}

// The development server cannot serve Qt's qwebchannel.js, which exists only inside Qt's
// resources; the page gets it before its own scripts run, and finds QWebChannel defined.
void inject_web_channel_client(QWebEnginePage* page) {
  QFile client(QString::fromLatin1(kWebChannelResource));
  if (!client.open(QIODevice::ReadOnly)) return;
  QWebEngineScript script;
  script.setName(QStringLiteral("qwebchannel"));
  script.setSourceCode(QString::fromUtf8(client.readAll()));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

// The one window: the web view, its page, the channel with the bridge, and the notifier.
class MainWindow final : public QMainWindow {
 public:
  // `state`, `plugins` and `profile` must outlive the window.
  MainWindow(const StaticContext& context, CoreState& state, const PluginRegistry& plugins,
             QWebEngineProfile* profile)
      : origin_(context.start_url) {
    setWindowTitle(context.window_title);
    setWindowIcon(app_icon());
    view_ = new QWebEngineView(this);
    page_ = new WebPage(profile, origin_, view_);
    view_->setPage(page_);
    setCentralWidget(view_);
    resize(context.inner_size);

    bridge_ = new CommandBridge(state, plugins, page_);
    auto* channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel);
    if (context.uses_dev_server) inject_web_channel_client(page_);

    notifier_ = new DesktopNotifier(this);
    profile->setNotificationPresenter([notifier = QPointer<DesktopNotifier>(notifier_)](
                                          std::unique_ptr<QWebEngineNotification> notification) {
      if (notifier) notifier->present(std::move(notification));
    });
    page_->load(context.start_url);
  }

  CommandBridge* bridge() const { return bridge_; }

 private:
  OriginPolicy origin_;
  QWebEngineView* view_;  // children of this window
  WebPage* page_;
  CommandBridge* bridge_;
  DesktopNotifier* notifier_;
};

// SIGINT, SIGTERM and SIGHUP end the event loop the ordinary way, so that the exit handler
// still runs. The handler only writes a byte; the loop reads it.
void quit_on_termination_signals() {
  static int pipe_ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pipe_ends) != 0) return;
  auto* notifier = new QSocketNotifier(pipe_ends[1], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(pipe_ends[1], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipe_ends[0], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int run(int argc, char** argv) {
  // Whatever this process writes under the data directory (the web view's profile
  // included) is private; saved files ask for the user's usual mode themselves.
  use_private_umask();
  ProcessControl process;
  QString program;
  QStringList arguments;
  int status = 0;
  {
    // 1. The application object. Custom schemes must be known to the engine before it.
    register_url_schemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kelvoran"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(kBundleIdentifier));
    QApplication::setWindowIcon(app_icon());
    program = QCoreApplication::applicationFilePath();
    arguments = QCoreApplication::arguments().mid(1);

    limit_image_allocations();

    // 2. The plug-ins, in this order: notification, dialog, updater, process, opener.
    QPointer<QWidget> main_window;
    CoreState* core = nullptr;  // set in step 3; pickers answer only once the window is up
    PluginRegistry plugins;
    plugins.add(notification_plugin());
    plugins.add(dialog_plugin(
        [&main_window] { return main_window.data(); }, QStringLiteral("kelvoran"),
        [&core](const json& picked) {
          if (core == nullptr) return;
          if (Status granted = grant_picked_paths(*core, picked); !granted) {
            qCWarning(lcHost) << "could not record the picked path:" << granted.error().c_str();
          }
        }));
    plugins.add(updater_plugin());
    plugins.add(process_plugin(process));
    plugins.add(opener_plugin());

    // 3. The managed state: no identity loaded, no database until the setup step.
    CoreState state;
    core = &state;

    // 5. The static context, on a thread with a large stack.
    auto context = build_static_context_on_own_thread();
    if (!context) {
      std::fprintf(stderr, "%s\n", context.error().c_str());
      return 1;
    }
    if (!context->has_web_build) {
      qCWarning(lcHost) << "this build carries no web build; the window says so";
    }

    // 4 and 6. The setup step runs once the event loop has started; only then does the
    // window exist, so no command can arrive before the database is ready.
    std::optional<DataDirLock> data_dir_lock;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<MainWindow> window;
    QTimer::singleShot(0, &app, [&] {
      // Before the database opens: one process per data directory.
      auto locked = DataDirLock::acquire(state.data_dir());
      if (!locked) {
        std::fprintf(stderr, "Failed to setup app: %s\n", locked.error().c_str());
        QCoreApplication::exit(1);
        return;
      }
      data_dir_lock.emplace(std::move(*locked));
      if (Status setup = run_setup(state, default_extension_candidates()); !setup) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
        QCoreApplication::exit(1);
        return;
      }
      profile = make_profile(state.data_dir(), OriginPolicy(context->start_url));
      window = std::make_unique<MainWindow>(*context, state, plugins, profile.get());
      main_window = window.get();
      window->show();
    });

    // The exit handler: no call may be running when the replication extension is finalised.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
      if (window) window->bridge()->shut_down();
      finalize_on_exit(state);
    });
    quit_on_termination_signals();

    status = app.exec();
    window.reset();  // pages go before their profile
    profile.reset();
  }
  // Only once the engine has let go of the web view's storage may the next instance start.
  if (process.restart_requested) QProcess::startDetached(program, arguments);
  return status;
}

}  // namespace kelvoran::host
