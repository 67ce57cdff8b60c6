#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "base/result.h"

namespace kelvoran {
struct CoreState;
}

namespace kelvoran::host {

class PluginRegistry;

// The page's one way into the core, published on the QWebChannel as "bridge". A call
// names a command and carries its arguments as JSON text; the answer comes back as the
// `reply` signal with the same call id: ok and the JSON text of the value, or not ok and
// the JSON text of the error string. Core commands run on the bridge's own thread pool,
// never on the GUI thread (the few the host makes itself, host_commands.h, as well);
// "plugin:" commands run on the GUI thread. Replies are always
// emitted on the GUI thread.
class CommandBridge final : public QObject {
  Q_OBJECT

 public:
  // `state` and `plugins` must outlive the bridge.
  CommandBridge(CoreState& state, const PluginRegistry& plugins, QObject* parent = nullptr);
  ~CommandBridge() override;

  // The exit path: refuses further calls and waits for the running ones, so that nothing
  // touches the database once the exit handler runs.
  void shut_down();

 public slots:
  void invoke(int callId, const QString& command, const QString& argsJson);

 signals:
  void reply(int callId, bool ok, const QString& json);

 private:
  void answer(int call_id, const Result<json>& result);

  CoreState& state_;
  const PluginRegistry& plugins_;
  bool closed_ = false;  // GUI thread only
  // Declared last so that it is destroyed first: its destructor waits for running calls,
  // which post their replies to this (still alive) object.
  QThreadPool pool_;
};

// Parses the arguments text of a call ("" counts as {}); fails with a text naming the
// command when it is not JSON.
Result<json> parse_call_args(std::string_view command, std::string_view args_json);

}  // namespace kelvoran::host
