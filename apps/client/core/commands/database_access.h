#pragma once

#include <vector>

#include "commands/core_state.h"

namespace kelvoran {

// Runs `body` on the shared connection under its lock: "database not ready" before set-up,
// "database lock failed: {reason}" when the lock is poisoned.
template <typename Body>
Result<json> with_database(CoreState& state, Body&& body) {
  if (!state.db) return fail("database not ready");
  auto guard = state.db->lock();
  if (!guard) return fail("database lock failed: " + guard.error());
  return body(**guard);
}

// The JSON answer of a store call that yields nothing: null, or the store's error text.
inline Result<json> null_or_error(Status status) {
  if (!status) return std::move(status).take_error();
  return nullptr;
}

// The JSON answer of a store call that yields a value convertible to JSON.
template <typename T>
Result<json> json_or_error(Result<T> result) {
  if (!result) return std::move(result).take_error();
  return json(std::move(*result));
}

// The JSON array of a store's rows, each encoded by `to_json`, or the store's error text.
template <typename Row, typename ToJson>
Result<json> json_list(Result<std::vector<Row>> rows, ToJson&& to_json) {
  if (!rows) return std::move(rows).take_error();
  json list = json::array();
  for (const Row& row : *rows) list.push_back(to_json(row));
  return list;
}

}  // namespace kelvoran
