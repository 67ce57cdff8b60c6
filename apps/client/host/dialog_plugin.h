#pragma once

#include <QString>
#include <functional>

#include "plugin_registry.h"

class QWidget;

namespace kelvoran::host {

// The dialog plug-in: "open" and "save" file pickers and "message", "ask" and "confirm"
// boxes, all window-modal over `window()` (the main window; nullptr before it exists).
// Each answers when the user closes it: a path, a list of paths or null for the pickers,
// null for "message", and true or false for "ask" and "confirm". Every picker answer is
// given to `on_pick` before the page sees it (the core records picks as grants).
Plugin dialog_plugin(std::function<QWidget*()> window, QString default_title,
                     std::function<void(const json& picked)> on_pick);

}  // namespace kelvoran::host
