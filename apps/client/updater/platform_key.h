#pragma once

#include <string_view>

namespace kelvoran::updater {

// The manifest's key for packages that run on this machine ("linux-x86_64"; on a Mac
// "darwin-aarch64" or "darwin-x86_64").
std::string_view platform_key();

}  // namespace kelvoran::updater
