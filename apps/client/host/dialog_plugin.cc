#include "dialog_plugin.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "bridge/args.h"

namespace kelvoran::host {
namespace {

ArgSpec nullable(ArgSpec arg) {
  arg.presence = Presence::kNullable;
  return arg;
}

const RecordSchema kFilterSchema{"DialogFilter", {text("name"), text_list("extensions")}};

const std::vector<ArgSpec> kPickerSpecs{
    nullable(boolean("multiple")),
    nullable(boolean("directory")),
    nullable(record_list("filters", kFilterSchema)),
    nullable(text("title")),
    nullable(text("defaultPath")),
};

// The message boxes accept the label names of both common spellings ("okLabel" and
// "okButtonLabel").
const std::vector<ArgSpec> kBoxSpecs{
    text("message"),
    nullable(text("title")),
    nullable(text("kind")),
    nullable(text("okLabel")),
    nullable(text("okButtonLabel")),
    nullable(text("cancelLabel")),
    nullable(text("cancelButtonLabel")),
    nullable(text("yesLabel")),
    nullable(text("yesButtonLabel")),
    nullable(text("noLabel")),
    nullable(text("noButtonLabel")),
};

QString qtext(const std::string& text) { return QString::fromStdString(text); }

std::optional<QString> first_text(const Args& args, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto value = args.text_or_null(key)) return qtext(*value);
  }
  return std::nullopt;
}

// "Images (*.png *.jpg)" for {name: "Images", extensions: ["png", "jpg"]}.
// REQUIRES: `options` passed check_args with kPickerSpecs.
QStringList name_filters(const json& options) {
  QStringList filters;
  auto found = options.find("filters");
  if (found == options.end() || found->is_null()) return filters;
  for (const json& filter : *found) {
    QStringList patterns;
    for (const json& extension : filter.at("extensions")) {
      const QString text = qtext(extension.get<std::string>());
      patterns.append(text == QStringLiteral("*") ? text : QStringLiteral("*.") + text);
    }
    filters.append(QStringLiteral("%1 (%2)").arg(qtext(filter.at("name").get<std::string>()),
                                                 patterns.join(u' ')));
  }
  return filters;
}

void apply_default_path(QFileDialog& dialog, const std::optional<std::string>& default_path) {
  if (!default_path) return;
  const QFileInfo info(qtext(*default_path));
  if (info.isDir()) {
    dialog.setDirectory(info.absoluteFilePath());
  } else {
    dialog.setDirectory(info.absoluteDir());
    dialog.selectFile(info.fileName());
  }
}

void show_picker(const std::string& command, const json& args, bool save,
                 const std::function<QWidget*()>& window, const QString& default_title,
                 PluginReply reply) {
  const json& object = plugin_options(args);
  if (Status checked = check_args(command, kPickerSpecs, object); !checked) {
    reply(std::move(checked).take_error());
    return;
  }
  const Args options(object);
  const bool multiple = !save && options.boolean_or("multiple", false);
  const bool directory = !save && options.boolean_or("directory", false);

  auto* dialog = new QFileDialog(window(), qtext(options.text_or("title", "")));
  if (dialog->windowTitle().isEmpty()) dialog->setWindowTitle(default_title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
  } else if (directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (const QStringList filters = name_filters(object); !filters.isEmpty()) {
    dialog->setNameFilters(filters);
  }
  apply_default_path(*dialog, options.text_or_null("defaultPath"));

  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, multiple, reply = std::move(reply)](int result) {
                     const QStringList files = dialog->selectedFiles();
                     if (result != QDialog::Accepted || files.isEmpty()) {
                       reply(json(nullptr));
                     } else if (multiple) {
                       json paths = json::array();
                       for (const QString& file : files) paths.push_back(file.toStdString());
                       reply(std::move(paths));
                     } else {
                       reply(json(files.first().toStdString()));
                     }
                   });
  dialog->open();
}

enum class BoxKind { kMessage, kAsk, kConfirm };

void show_box(const std::string& command, const json& args, BoxKind kind,
              const std::function<QWidget*()>& window, const QString& default_title,
              PluginReply reply) {
  const json& object = plugin_options(args);
  if (Status checked = check_args(command, kBoxSpecs, object); !checked) {
    reply(std::move(checked).take_error());
    return;
  }
  const Args options(object);
  const std::string level = options.text_or("kind", "info");
  QMessageBox::Icon icon = QMessageBox::Information;
  if (level == "warning") icon = QMessageBox::Warning;
  if (level == "error") icon = QMessageBox::Critical;
  if (kind != BoxKind::kMessage && level == "info") icon = QMessageBox::Question;

  QString title = qtext(options.text_or("title", ""));
  if (title.isEmpty()) title = default_title;
  auto* box =
      new QMessageBox(icon, title, qtext(options.text("message")), QMessageBox::NoButton, window());
  box->setAttribute(Qt::WA_DeleteOnClose);

  QPushButton* accept = nullptr;
  switch (kind) {
    case BoxKind::kMessage:
      accept = box->addButton(QMessageBox::Ok);
      if (auto label = first_text(options, {"okLabel", "okButtonLabel"})) accept->setText(*label);
      break;
    case BoxKind::kAsk: {
      accept = box->addButton(QMessageBox::Yes);
      QPushButton* decline = box->addButton(QMessageBox::No);
      if (auto label =
              first_text(options, {"yesLabel", "yesButtonLabel", "okLabel", "okButtonLabel"})) {
        accept->setText(*label);
      }
      if (auto label = first_text(
              options, {"noLabel", "noButtonLabel", "cancelLabel", "cancelButtonLabel"})) {
        decline->setText(*label);
      }
      box->setEscapeButton(decline);
      break;
    }
    case BoxKind::kConfirm: {
      accept = box->addButton(QMessageBox::Ok);
      QPushButton* decline = box->addButton(QMessageBox::Cancel);
      if (auto label = first_text(options, {"okLabel", "okButtonLabel"})) accept->setText(*label);
      if (auto label = first_text(options, {"cancelLabel", "cancelButtonLabel"})) {
        decline->setText(*label);
      }
      box->setEscapeButton(decline);
      break;
    }
  }
  box->setDefaultButton(accept);

  QObject::connect(box, &QDialog::finished, box, [box, accept, kind, reply = std::move(reply)] {
    if (kind == BoxKind::kMessage) {
      reply(json(nullptr));
    } else {
      reply(json(box->clickedButton() == accept));
    }
  });
  box->open();
}

}  // namespace

Plugin dialog_plugin(std::function<QWidget*()> window, QString default_title) {
  auto picker = [window, default_title](PluginCommandId id, bool save) {
    std::string command(plugin_command_name(id));
    return PluginCommand{id, [=](const json& args, PluginReply reply) {
                           show_picker(command, args, save, window, default_title,
                                       std::move(reply));
                         }};
  };
  auto box = [window, default_title](PluginCommandId id, BoxKind kind) {
    std::string command(plugin_command_name(id));
    return PluginCommand{id, [=](const json& args, PluginReply reply) {
                           show_box(command, args, kind, window, default_title, std::move(reply));
                         }};
  };
  return Plugin{"dialog",
                {
                    picker(PluginCommandId::kDialogOpen, false),
                    picker(PluginCommandId::kDialogSave, true),
                    box(PluginCommandId::kDialogMessage, BoxKind::kMessage),
                    box(PluginCommandId::kDialogAsk, BoxKind::kAsk),
                    box(PluginCommandId::kDialogConfirm, BoxKind::kConfirm),
                }};
}

}  // namespace kelvoran::host
