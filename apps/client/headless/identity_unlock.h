#pragma once

#include "base/result.h"
#include "base/secret.h"
#include "commands/core_state.h"

namespace kelvoran::headless {

// Unlocks the identity of the data directory with `password` through the same command the
// unlock screen calls (with the stored username), so that a page opened afterwards finds the
// core unlocked and goes straight to the frame. An identity still in its oldest, unprotected
// form is refused rather than converted: converting rewrites the identity files, which is
// the user's step to take in the app.
Status unlock_at_start(CoreState& core, const SecretBuffer& password);

}  // namespace kelvoran::headless
