#pragma once

#include <QSize>
#include <QString>
#include <QUrl>

#include "base/result.h"

namespace kelvoran::host {

// The application's fixed configuration, settled once before the window exists.
struct StaticContext {
  QString product_name;
  QString version;
  QString bundle_identifier;
  QString description;
  QString window_title;
  QSize inner_size;
  // app://main/, or the development server named by KELVORAN_DEV_SERVER.
  QUrl start_url;
  bool uses_dev_server = false;
  // False when the executable was built without the web build and carries only the page
  // that says so.
  bool has_web_build = false;
  QString default_discovery_url;
};

inline constexpr char kDevServerVariable[] = "KELVORAN_DEV_SERVER";

// Builds the context: reads the build settings and KELVORAN_DEV_SERVER and checks that the
// embedded assets are present. Fails with a text for standard error.
Result<StaticContext> build_static_context();

// The same, run on a thread of its own with an 8 MiB stack that is joined at once. Fails
// with "unable to create thread with 8MiB stack" when the thread cannot be created.
Result<StaticContext> build_static_context_on_own_thread();

}  // namespace kelvoran::host
