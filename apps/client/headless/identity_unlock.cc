#include "identity_unlock.h"

#include <string>
#include <string_view>

#include "commands/command_table.h"

namespace kelvoran::headless {
namespace {

// The boolean answer of an argument-less question to the core.
Result<bool> ask(CoreState& core, std::string_view command) {
  auto answer = dispatch(core, command, json::object());
  if (!answer) return std::move(answer).take_error();
  return answer->is_boolean() && answer->get<bool>();
}

}  // namespace

Status unlock_at_start(CoreState& core, const SecretBuffer& password) {
  const std::string dir = core.data_dir().string();
  auto has_identity = ask(core, "has_identity");
  if (!has_identity) return std::move(has_identity).take_error();
  if (!*has_identity) return fail("no identity in " + dir + ": set one up first");
  auto needs_migration = ask(core, "needs_migration");
  if (!needs_migration) return std::move(needs_migration).take_error();
  if (*needs_migration) {
    return fail("the identity in " + dir + " is stored in an old form: unlock it once in the app");
  }

  json args = json::object();
  args["password"] =
      std::string_view(reinterpret_cast<const char*>(password.data()), password.size());
  args["username"] = nullptr;
  auto unlocked = dispatch(core, "unlock_identity", args);
  // The arguments' copy of the password goes as soon as the command has it no longer.
  wipe_text(args["password"].get_ref<std::string&>());
  if (!unlocked) return fail("cannot unlock the identity in " + dir + ": " + unlocked.error());
  return ok_status();
}

}  // namespace kelvoran::headless
