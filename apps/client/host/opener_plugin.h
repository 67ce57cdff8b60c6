#pragma once

#include "plugin_registry.h"

namespace kelvoran::host {

// The opener plug-in: "open_path" ({path}) opens a file or folder inside the downloads
// directory with the system's default application; "reveal_path" ({path}) shows it in the
// file manager (selected on macOS; on Linux its folder is opened). Anything outside the
// downloads directory is refused ("not in the downloads directory: {path}"). Both answer null.
Plugin opener_plugin();

}  // namespace kelvoran::host
