#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "bridge/plugin_commands.h"
#include "updater.h"

namespace kelvoran::headless {

// The plug-in commands of a host without a screen. Dialogs answer from a queue given at
// start-up (each answer is returned as given: a path, a list of paths, true/false, or
// null for a cancelled picker) and fail with a clear text once it is empty; notifications
// are the browser's own, so permission is always granted; the updater finds no update
// unless the command line names a test update server (then it checks, installs into the
// given folder and reports progress as the desktop's does, logging each refusal); exit and restart
// end the process; opening or revealing a downloaded file only logs "open {path}" or "reveal
// {path}" (paths outside the downloads directory are refused). Thread-safe: calls arrive on the
// command pool.
class HeadlessPlugins {
 public:
  // `end_process` is called with the exit status when the page asks to exit or restart.
  // `updater` is null when the command line names no update server.
  HeadlessPlugins(std::deque<json> dialog_answers, std::function<void(int)> end_process,
                  std::unique_ptr<updater::Updater> updater = nullptr);

  // The answer to a plug-in command, or nullopt when `command` is none of this host's.
  std::optional<Result<json>> call(std::string_view command, const json& args);

 private:
  Result<json> next_dialog_answer(std::string_view dialog, const json& args);
  Result<json> updater_call(PluginCommandId id, const json& args);

  std::mutex mutex_;
  std::deque<json> dialog_answers_;  // guarded by mutex_
  std::function<void(int)> end_process_;
  std::unique_ptr<updater::Updater> updater_;  // thread-safe itself
};

}  // namespace kelvoran::headless
