#pragma once

#include <QWebEnginePage>

#include "origin_policy.h"

namespace kelvoran::host {

// The page of the main window. It stays on our own origin: navigation elsewhere is
// refused and links are handed to the system (open_outside). Microphone, camera, screen
// capture (video only, after the user agrees), notifications and geolocation are granted to
// our origin and to nothing else.
class WebPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  WebPage(QWebEngineProfile* profile, OriginPolicy origin, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  // New windows are never opened: their first navigation goes to open_outside.
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  void decide_permission(const QUrl& security_origin, Feature feature);
  // Screen capture: refused where it cannot work, otherwise only once the user agrees.
  void decide_screen_capture(const QUrl& security_origin);

  OriginPolicy origin_;
};

// Hands a URL that the page may not show to the system: http(s) and mailto links to their
// usual handler, and an image preview (asset URL) of the downloads directory to the image
// viewer. Anything else is refused. Returns whether the URL was handed over.
bool open_outside(const QUrl& url);

}  // namespace kelvoran::host
