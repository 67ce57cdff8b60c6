#pragma once

#include <memory>

#include "base/poisonable.h"

namespace kelvoran {

class Identity;

// Wipes and frees an identity; defined beside Identity so that holders need only this
// declaration.
struct IdentityDeleter {
  void operator()(Identity* identity) const;
};
using IdentityPtr = std::unique_ptr<Identity, IdentityDeleter>;

// "No identity" (null) or the unlocked identity, behind one poisonable mutex that is held
// for the whole of each cryptographic command.
using IdentityState = Poisonable<IdentityPtr>;

}  // namespace kelvoran
