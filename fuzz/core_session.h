// A core for the harnesses that drive commands: set up once per process on a private
// temporary data directory (which is also $HOME, so the downloads directory lies inside
// it), holding an identity made from fixed bytes so that no run pays for key derivation.
// Any panic of a command body is a finding.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/setup.h"
#include "base/secret.h"
#include "bridge/dispatcher.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "identity/identity.h"

namespace kelvoran::fuzzing {

inline void abort_on_panic(const std::string& message, const std::string& location) {
  std::fprintf(stderr, "panic in a command body: %s at %s\n", message.c_str(), location.c_str());
  std::abort();
}

inline CoreState& core(const std::vector<std::filesystem::path>& extensions) {
  static CoreState* state = [&] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvoran-fuzz-XXXXXX");
    std::filesystem::path dir = mkdtemp(pattern.data());
    setenv("HOME", dir.c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    auto* created = new CoreState();
    created->data_dir_override = dir / "data";
    if (!run_setup(*created, extensions).ok()) std::abort();
    SecretKey secret(Bytes(32, 0x5a));
    **created->identity.lock() = Identity::from_secret_bytes(secret.fixed());
    set_panic_reporter(abort_on_panic);
    return created;
  }();
  return *state;
}

}  // namespace kelvoran::fuzzing
