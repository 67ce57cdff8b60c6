#include "web_page.h"

#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWidget>

#include "asset_path.h"
#include "asset_scheme.h"
#include "host_log.h"
#include "screen_share_prompt.h"
#include "web_paths.h"

namespace kelvoran::host {
namespace {

bool is_granted_feature(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::Notifications:
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
    case QWebEnginePage::DesktopVideoCapture:
    // The page asks only after the user turned on location sharing in the settings.
    case QWebEnginePage::Geolocation:
      return true;
    default:
      return false;
  }
}

// Receives the first navigation of a window the page asked for, hands it to the system
// and goes away.
class LinkCatcherPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!handled_) {
      handled_ = true;
      open_outside(url);
      deleteLater();
    }
    return false;
  }

 private:
  bool handled_ = false;
};

}  // namespace

bool open_outside(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
      scheme == QStringLiteral("mailto")) {
    return QDesktopServices::openUrl(url);
  }
  if (scheme == QLatin1String(kAssetScheme) && url.host() == QLatin1String(kAssetHost)) {
    const QByteArray encoded_path = QFile::encodeName(url.path(QUrl::FullyDecoded));
    auto file = resolve_asset_file(encoded_path.toStdString(), downloads_directory());
    if (file) {
      return QDesktopServices::openUrl(
          QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file->native()))));
    }
  }
  qCInfo(lcHost) << "refused to open a link of scheme" << scheme;
  return false;
}

WebPage::WebPage(QWebEngineProfile* profile, OriginPolicy origin, QObject* parent)
    : QWebEnginePage(profile, parent), origin_(std::move(origin)) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::decide_permission);
  // Granted up front, so that the page's Notification.permission reads "granted" from the
  // start, as the notification plug-in answers.
  setFeaturePermission(QUrl(origin_.origin_text()), Notifications, PermissionGrantedByUser);
  install_screen_picker(this, qobject_cast<QWidget*>(parent));
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (origin_.is_ours(url)) return true;
  if (is_main_frame && type == NavigationTypeLinkClicked) {
    open_outside(url);
  } else {
    qCInfo(lcHost) << "refused navigation away from" << origin_.origin_text();
  }
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
  return new LinkCatcherPage(profile(), this);
}

void WebPage::decide_permission(const QUrl& security_origin, Feature feature) {
  const bool granted = origin_.is_ours(security_origin) && is_granted_feature(feature);
  if (!granted) qCInfo(lcHost) << "permission refused:" << feature << security_origin.toString();
  if (granted && feature == DesktopVideoCapture) {
    decide_screen_capture(security_origin);
    return;
  }
  setFeaturePermission(security_origin, feature,
                       granted ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void WebPage::decide_screen_capture(const QUrl& security_origin) {
  auto* window = qobject_cast<QWidget*>(parent());
  if (auto refusal = screen_capture_refusal()) {
    qCInfo(lcHost) << "screen capture refused:" << *refusal;
    setFeaturePermission(security_origin, DesktopVideoCapture, PermissionDeniedByUser);
    QMessageBox::warning(window, QStringLiteral("kelvoran"), *refusal);
    return;
  }
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  // The engine's own picker follows, and the user chooses (or cancels) there.
  setFeaturePermission(security_origin, DesktopVideoCapture, PermissionGrantedByUser);
#else
  // This engine captures the entire screen once granted, so the user says yes first.
  QPointer<WebPage> page(this);
  ask_to_share_screen(window, [page, security_origin](bool share) {
    if (!page) return;
    if (!share) qCInfo(lcHost) << "screen capture cancelled by the user";
    page->setFeaturePermission(security_origin, DesktopVideoCapture,
                               share ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
#endif
}

}  // namespace kelvoran::host
