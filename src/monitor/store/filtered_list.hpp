#pragma once
// The filtered listings of the monitor tables: a select that starts from
// "WHERE 1=1" and gets one AND-comparison with an anonymous placeholder per
// filter given, in the caller's fixed order, then its ordering (and limit).
// The values bind by position; the parameter count is checked first.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/query/query.hpp"

namespace qz::monitor {

class FilteredSelect {
 public:
  explicit FilteredSelect(std::string head) : sql_(std::move(head)) { sql_ += " WHERE 1=1"; }

  // Appends " AND <comparison>" (with one "?") and its value.
  void filter(std::string_view comparison, std::variant<std::string, std::int64_t> value) {
    sql_ += " AND ";
    sql_ += comparison;
    values_.push_back(std::move(value));
  }
  // Appends a fixed tail (ordering, a limit written from a typed number).
  void append(std::string_view tail) { sql_ += tail; }

  // Runs it strictly: the first failing step or row fails the whole list.
  template <class Map>
  auto list(storage::Connection& connection, const storage::ListSentences& sentences, Map&& map) const
      -> Result<std::vector<storage::query_detail::MappedValue<Map>>> {
    QZ_TRY(storage::Statement statement, storage::with_context(connection.prepare(sql_), sentences.prepare));
    QZ_TRY_VOID(storage::with_context(storage::check_parameter_count(statement, static_cast<int>(values_.size())),
                                      sentences.query));
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      auto bound = std::visit([&](const auto& value) { return statement.bind(index, value); }, values_[i]);
      QZ_TRY_VOID(storage::with_context(std::move(bound), sentences.query));
    }
    std::vector<storage::query_detail::MappedValue<Map>> rows;
    while (true) {
      QZ_TRY(bool has_row, storage::with_context(statement.step(), sentences.row));
      if (!has_row) break;
      QZ_TRY(auto row, storage::with_context(map(storage::Row(statement)), sentences.row));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::string sql_;
  std::vector<std::variant<std::string, std::int64_t>> values_;
};

}  // namespace qz::monitor
