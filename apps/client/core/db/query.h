#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/database.h"

namespace kelvoran {

using SqlValue = std::variant<SqlNull, int64_t, std::string, std::vector<unsigned char>>;
using SqlValues = std::vector<SqlValue>;

// Binds values to ?1, ?2, ... in order.
Status bind_values(Statement& stmt, const SqlValues& values);

// Prepares, binds and steps a statement to its end. Any failure reads "{what}: {reason}".
Status execute(Database& db, std::string_view what, std::string_view sql,
               const SqlValues& values = {});

// The prefixes of a query's failure texts, each followed by ": {reason}".
struct QueryTexts {
  const char* prepare = "prepare failed";
  const char* first_step = "query failed";  // also a failure to bind
  const char* later_step = "row read failed";
  const char* row = "row read failed";  // a column of the wrong type, or read_row's own error
};

// The row type of a read_row that answers T or Result<T>.
template <typename T>
struct RowOf {
  using type = T;
  static constexpr bool kFallible = false;
};
template <typename T>
struct RowOf<Result<T>> {
  using type = T;
  static constexpr bool kFallible = true;
};

// Runs a query and reads each row with `read_row` (RowReader& -> a row, or a Result of one
// when reading can fail for reasons of its own), failing with `texts`.
template <typename ReadRow,
          typename Read = std::decay_t<std::invoke_result_t<ReadRow&, RowReader&>>,
          typename Row = typename RowOf<Read>::type>
Result<std::vector<Row>> select_rows(Database& db, std::string_view sql, const SqlValues& values,
                                     ReadRow&& read_row, const QueryTexts& texts = {}) {
  auto failure = [](const char* prefix, const std::string& reason) {
    return fail(std::string(prefix) + ": " + reason);
  };
  auto stmt = db.prepare(sql);
  if (!stmt) return failure(texts.prepare, stmt.error());
  if (Status bound = bind_values(*stmt, values); !bound) {
    return failure(texts.first_step, bound.error());
  }
  std::vector<Row> rows;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return failure(first ? texts.first_step : texts.later_step, row.error());
    if (!*row) return rows;
    RowReader reader(*stmt);
    Read value = read_row(reader);
    if (reader.failed()) return failure(texts.row, reader.error());
    if constexpr (RowOf<Read>::kFallible) {
      if (!value) return failure(texts.row, value.error());
      rows.push_back(std::move(value).value());
    } else {
      rows.push_back(std::move(value));
    }
  }
}

// Runs a query and hands each row to `visit` (RowReader& -> void) as it is stepped, for
// answers built without holding the rows; fails with `texts` like select_rows. A `visit`
// that answers bool ends the query early by answering false.
template <typename Visit>
Status for_each_row(Database& db, std::string_view sql, const SqlValues& values, Visit&& visit,
                    const QueryTexts& texts = {}) {
  auto failure = [](const char* prefix, const std::string& reason) {
    return fail(std::string(prefix) + ": " + reason);
  };
  auto stmt = db.prepare(sql);
  if (!stmt) return failure(texts.prepare, stmt.error());
  if (Status bound = bind_values(*stmt, values); !bound) {
    return failure(texts.first_step, bound.error());
  }
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return failure(first ? texts.first_step : texts.later_step, row.error());
    if (!*row) return ok_status();
    RowReader reader(*stmt);
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, RowReader&>, bool>) {
      bool more = visit(reader);
      if (reader.failed()) return failure(texts.row, reader.error());
      if (!more) return ok_status();
    } else {
      visit(reader);
      if (reader.failed()) return failure(texts.row, reader.error());
    }
  }
}

// The one-column text list form of select_rows.
Result<std::vector<std::string>> select_texts(Database& db, std::string_view sql,
                                              const SqlValues& values = {});

}  // namespace kelvoran
