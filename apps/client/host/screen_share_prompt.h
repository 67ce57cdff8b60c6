#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;
class QWebEnginePage;

namespace kelvoran::host {

// Why this session cannot capture the screen, or nothing when it can. The engine's screen
// capturer here speaks X11 only: under Wayland it would capture nothing useful.
std::optional<QString> screen_capture_refusal();

// Asks the user, in a window-modal box over `parent`, whether the page may capture the whole
// screen ("Share" / "Cancel"); `decided` gets the answer once. Without the engine's own source
// picker a granted capture takes the entire screen, so nothing is captured unasked.
void ask_to_share_screen(QWidget* parent, std::function<void(bool)> decided);

// Where the engine offers its own picker (Qt 6.7 on), lists the request's screens and windows
// for the user to choose from; Cancel refuses the capture.
void install_screen_picker(QWebEnginePage* page, QWidget* parent);

}  // namespace kelvoran::host
