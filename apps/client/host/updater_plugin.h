#pragma once

#include "plugin_registry.h"

namespace kelvoran::host {

// The updater plug-in: "check", "download_and_install" ({version}) and "status" over the
// shared updater (apps/client/updater), reading releases from the build's update host, or
// from the loopback endpoint a test names in KELVORAN_UPDATE_ENDPOINT (warned at start).
// The installation is the folder of the running executable. On creation it removes the
// files a previous install kept aside, since this start shows the new version runs.
// Check and install run on a worker thread and answer on the GUI thread; a refusal is
// logged "update install failed: {text}" (or "update check failed: {text}").
Plugin updater_plugin();

}  // namespace kelvoran::host
