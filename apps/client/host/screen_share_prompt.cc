#include "screen_share_prompt.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEnginePage>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include <QInputDialog>
#include <QWebEngineDesktopMediaRequest>
#endif

#include "host_log.h"

namespace kelvoran::host {

std::optional<QString> screen_capture_refusal() {
  const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
                       qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
  if (wayland) return QStringLiteral("screen capture needs an X11 session");
  return std::nullopt;
}

void ask_to_share_screen(QWidget* parent, std::function<void(bool)> decided) {
  auto* box =
      new QMessageBox(QMessageBox::Question, QStringLiteral("kelvoran"),
                      QStringLiteral("Share your entire screen?"), QMessageBox::NoButton, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // The mnemonics let the keyboard choose; the labels read "Share" and "Cancel".
  QPushButton* share = box->addButton(QStringLiteral("&Share"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QObject::connect(
      box, &QMessageBox::finished, box,
      [box, share, decided = std::move(decided)](int) { decided(box->clickedButton() == share); });
  box->open();
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
namespace {

// "Entire screen: NAME" and "Window: TITLE" entries of the request's two models.
void pick_source(QWidget* parent, const QWebEngineDesktopMediaRequest& request) {
  QStringList labels;
  QList<std::pair<bool, QModelIndex>> sources;  // {is screen, index}
  for (auto [model, is_screen] :
       {std::pair{request.screensModel(), true}, std::pair{request.windowsModel(), false}}) {
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row);
      const QString name = model->data(index).toString();
      labels.append(is_screen ? QStringLiteral("Entire screen: %1").arg(name)
                              : QStringLiteral("Window: %1").arg(name));
      sources.append({is_screen, index});
    }
  }
  bool chosen = false;
  const QString label =
      QInputDialog::getItem(parent, QStringLiteral("kelvoran"),
                            QStringLiteral("Choose what to share"), labels, 0, false, &chosen);
  const qsizetype at = labels.indexOf(label);
  if (!chosen || at < 0) {
    request.cancel();
    return;
  }
  const auto& [is_screen, index] = sources.at(at);
  if (is_screen) {
    request.selectScreen(index);
  } else {
    request.selectWindow(index);
  }
}

}  // namespace
#endif

void install_screen_picker(QWebEnginePage* page, QWidget* parent) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QObject::connect(
      page, &QWebEnginePage::desktopMediaRequested, page,
      [parent](const QWebEngineDesktopMediaRequest& request) { pick_source(parent, request); });
#else
  Q_UNUSED(page);
  Q_UNUSED(parent);
#endif
}

}  // namespace kelvoran::host
