#include "notification_plugin.h"

namespace kelvoran::host {

Plugin notification_plugin() {
  return Plugin{"notification",
                {
                    {PluginCommandId::kNotificationIsPermissionGranted,
                     [](const json&, PluginReply reply) { reply(json(true)); }},
                    {PluginCommandId::kNotificationRequestPermission,
                     [](const json&, PluginReply reply) { reply(json("granted")); }},
                }};
}

}  // namespace kelvoran::host
