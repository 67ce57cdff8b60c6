#include "base/secret.h"

#include "base/panic.h"

namespace kelvoran {

void ensure_sodium() {
  static const bool ready = [] {
    // sodium_init() answers 1 when an earlier call already initialised the library.
    if (sodium_init() < 0) panic("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

}  // namespace kelvoran
