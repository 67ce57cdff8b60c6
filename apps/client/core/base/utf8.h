#pragma once

#include <optional>
#include <string>

#include "base/secret.h"

namespace kelvoran {

// Why `bytes` is not well-formed UTF-8 (Unicode's definition: no overlong forms, no
// surrogates, nothing above U+10FFFF), or nullopt when it is.
std::optional<std::string> utf8_error(ByteView bytes);

}  // namespace kelvoran
