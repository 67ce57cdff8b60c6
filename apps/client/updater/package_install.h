#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace kelvoran::updater {

// A seam for tests: called before each rename into the installation with the file's
// relative path, and before the record of the install is written (with ""). A failure
// stops the install there, as a failing rename would.
using InstallStepHook = std::function<Status(std::string_view relative_path)>;

// The suffix of a replaced file kept until the new version has started once.
inline constexpr std::string_view kPreviousSuffix = ".previous";

// Moves every file staged under `staging` into `install_dir` at the same relative path.
// A file it replaces is kept as "{name}.previous"; the list of them is recorded in the
// installation, so that `remove_previous_files` at the next start removes exactly those.
// Any failure puts back what was moved, so the installation is as it was. Refuses while
// an earlier install still waits for its restart ("an installed update waits for a
// restart"). Staging must be on the same file system as the installation.
Status install_staged(const std::filesystem::path& staging,
                      const std::filesystem::path& install_dir,
                      const InstallStepHook& before_step = {});

// At start-up: the running version has started, so the files an install replaced are no
// longer needed. Removes the "*.previous" files the last install recorded, and the record.
// Returns how many files were removed.
int remove_previous_files(const std::filesystem::path& install_dir);

}  // namespace kelvoran::updater
