/*
 * Gives each plug-in command a headless answer. call looks the name up with find_plugin_command,
 * returns nullopt for names not in that table, and dispatches the rest. Dialog commands take the
 * next queued answer under mutex_. Updater commands go to the updater when one was given, else to
 * fixed answers meaning no update. Exit and restart hand a status to end_process_. Opener commands
 * check their path and only log it. Log lines go to stderr.
 */
#include "headless_plugins.h"

#include <cstdio>
#include <string>
#include <utility>

#include "bridge/args.h"
#include "bridge/plugin_commands.h"
#include "files/downloaded_path.h"

namespace kelvoran::headless {
namespace {

// Every dialog command name is expected to start with this prefix; the text after it names the
// dialog in logs and errors.
constexpr std::string_view kDialogPrefix = "plugin:dialog|";

// A short description of a dialog for the log: its title, else its message.
std::string dialog_caption(const json& args) {
  // The title wins over the message; a key holding a non-string value is skipped, and the caption
  // is empty when neither key holds text.
  for (const char* key : {"title", "message"}) {
    auto found = args.find(key);
    if (found != args.end() && found->is_string()) return found->get<std::string>();
  }
  return "";
}

// Without a screen nothing is opened: the request is checked as the desktop host checks it
// and logged, so that tests can see it.
Result<json> log_opener_request(PluginCommandId id, const json& args) {
  // Built once on first use; later calls share the same spec list.
  static const std::vector<ArgSpec> kSpecs{text("path")};
  if (Status checked = check_args(plugin_command_name(id), kSpecs, args); !checked) {
    return std::move(checked).take_error();
  }
  // A path downloaded_path refuses is returned as this command's error, and nothing is logged.
  auto path = downloaded_path(Args(args).text("path"));
  if (!path) return std::move(path).take_error();
  // Every opener id other than kOpenerOpenPath is logged as "reveal".
  const char* verb = id == PluginCommandId::kOpenerOpenPath ? "open" : "reveal";
  std::fprintf(stderr, "%s %s\n", verb, path->c_str());
  return json(nullptr);
}

}  // namespace

HeadlessPlugins::HeadlessPlugins(std::deque<json> dialog_answers,
                                 std::function<void(int)> end_process,
                                 std::unique_ptr<updater::Updater> updater)
    : dialog_answers_(std::move(dialog_answers)),
      end_process_(std::move(end_process)),
      updater_(std::move(updater)) {}

std::optional<Result<json>> HeadlessPlugins::call(std::string_view command, const json& args) {
  std::optional<PluginCommandId> id = find_plugin_command(command);
  if (!id) return std::nullopt;
  switch (*id) {
    case PluginCommandId::kDialogOpen:
    case PluginCommandId::kDialogSave:
    case PluginCommandId::kDialogMessage:
    case PluginCommandId::kDialogAsk:
    case PluginCommandId::kDialogConfirm:
      // All five dialog kinds share one queue, so answers must be given in the order the page
      // opens dialogs.
      return next_dialog_answer(command.substr(kDialogPrefix.size()), args);
    case PluginCommandId::kNotificationIsPermissionGranted:
      return json(true);
    case PluginCommandId::kNotificationRequestPermission:
      return json("granted");
    case PluginCommandId::kUpdaterCheck:
    case PluginCommandId::kUpdaterDownloadAndInstall:
    case PluginCommandId::kUpdaterStatus:
      return updater_call(*id, args);
    case PluginCommandId::kProcessExit:
    case PluginCommandId::kProcessRestart: {
      int status = 0;
      auto code = args.find("code");
      // Only exit reads "code", and only when it is an integer; its low 8 bits are kept, so 256
      // becomes 0 and -1 becomes 255. Restart always ends with status 0.
      if (*id == PluginCommandId::kProcessExit && code != args.end() && code->is_number_integer()) {
        status = static_cast<int>(code->get<int64_t>() & 0xFF);
      }
      if (*id == PluginCommandId::kProcessRestart) {
        std::fprintf(stderr,
                     "[host] restart requested: a headless host ends; its runner restarts it\n");
      }
      // Called before the reply is built, so the page sees null only if end_process_ returns.
      end_process_(status);
      return json(nullptr);
    }
    case PluginCommandId::kOpenerOpenPath:
    case PluginCommandId::kOpenerRevealPath:
      return log_opener_request(*id, args);
  }
  // Reached only when the id holds a value none of the cases above names.
  return std::nullopt;
}

Result<json> HeadlessPlugins::updater_call(PluginCommandId id, const json& args) {
  if (id == PluginCommandId::kUpdaterStatus) {
    if (updater_) return updater_->status();
    // Without an updater, status has the same shape with nothing in progress.
    return json{{"phase", "idle"}, {"downloaded", 0}, {"total", nullptr}};
  }
  if (id == PluginCommandId::kUpdaterCheck) {
    // A null offer means no update is available.
    if (!updater_) return json(nullptr);
    Result<json> offer = updater_->check();
    // The failed result is still returned, so the page gets the error as well as the log.
    if (!offer) std::fprintf(stderr, "[host] update check failed: %s\n", offer.error().c_str());
    return offer;
  }
  // Without an updater, installing fails before its arguments are checked.
  if (!updater_) return fail("no update available");
  static const std::vector<ArgSpec> kSpecs{text("version")};
  if (Status checked = check_args(plugin_command_name(id), kSpecs, args); !checked) {
    return std::move(checked).take_error();
  }
  Result<json> installed = updater_->download_and_install(Args(args).text("version"));
  if (!installed) {
    std::fprintf(stderr, "[host] update install failed: %s\n", installed.error().c_str());
  } else {
    std::fprintf(stderr, "[host] update installed; it runs from the next start\n");
  }
  return installed;
}

Result<json> HeadlessPlugins::next_dialog_answer(std::string_view dialog, const json& args) {
  std::string caption = dialog_caption(args);
  json answer;
  {
    std::lock_guard lock(mutex_);
    // An empty queue fails at once instead of waiting for answers.
    if (dialog_answers_.empty()) {
      return fail("no answer for the " + std::string(dialog) +
                  " dialog: this host has no screen and its --dialog-answers queue is empty");
    }
    // The answer leaves the queue under the lock; logging happens after the lock is released.
    answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
  }
  std::fprintf(stderr, "[host] %.*s dialog \"%s\" answered %s\n", static_cast<int>(dialog.size()),
               dialog.data(), caption.c_str(),
               answer.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  return answer;
}

}  // namespace kelvoran::headless
