#include "db/query.h"

namespace kelvoran {

Status bind_values(Statement& stmt, const SqlValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    Status bound = std::visit(
        [&](const auto& value) -> Status {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::vector<unsigned char>>) {
            return stmt.bind_blob(index, value);
          } else {
            return stmt.bind(index, value);
          }
        },
        values[i]);
    if (!bound) return bound;
  }
  return ok_status();
}

Status execute(Database& db, std::string_view what, std::string_view sql, const SqlValues& values) {
  auto stmt = db.prepare(sql);
  Status status = stmt ? bind_values(*stmt, values) : Status(std::move(stmt).take_error());
  if (status) status = stmt->run();
  if (!status) return fail(std::string(what) + ": " + status.error());
  return ok_status();
}

Result<std::vector<std::string>> select_texts(Database& db, std::string_view sql,
                                              const SqlValues& values) {
  return select_rows(db, sql, values, [](RowReader& row) { return row.text(0); });
}

}  // namespace kelvoran
