#include "files/path_access.h"

#include <system_error>

#include "files/containment.h"

namespace kelvoran {
namespace fs = std::filesystem;

Status check_path_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(kNulInPath);
  return ok_status();
}

std::optional<fs::path> resolve_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  fs::path head = path.is_absolute() ? path : fs::current_path(error) / path;
  if (error) return std::nullopt;
  fs::path rest;
  for (;;) {
    fs::path real = fs::canonical(head, error);
    if (!error) return rest.empty() ? real : (real / rest).lexically_normal();
    if (!head.has_relative_path()) return std::nullopt;
    fs::path name = head.filename();
    if (!name.empty()) rest = rest.empty() ? name : name / rest;
    head = head.parent_path();
  }
}

std::optional<PathGrant> grant_for_pick(std::string_view text) {
  if (!check_path_text(text)) return std::nullopt;
  std::optional<fs::path> resolved = resolve_path(fs::path(text));
  if (!resolved) return std::nullopt;
  std::error_code error;
  return PathGrant{*resolved, fs::is_directory(*resolved, error)};
}

bool is_granted(const fs::path& resolved, const std::vector<PathGrant>& grants) {
  for (const PathGrant& grant : grants) {
    if (resolved == grant.path) return true;
    if (grant.is_folder && is_strictly_inside(grant.path, resolved)) return true;
  }
  return false;
}

Result<fs::path> chosen_path(const std::string& text, const std::vector<PathGrant>& grants) {
  if (Status s = check_path_text(text); !s) return std::move(s).take_error();
  std::optional<fs::path> resolved = resolve_path(fs::path(text));
  if (!resolved || !is_granted(*resolved, grants)) return fail(kNotChosenPrefix + text);
  return *resolved;
}

}  // namespace kelvoran
