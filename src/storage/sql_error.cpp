/*
 * Classifies SQLite failures by primary code, so every extended constraint code counts, and joins
 * lead and message without a separator.
 */
#include "storage/sql_error.hpp"

#include <sqlite3.h>

namespace qz::storage {

bool SqlError::is_constraint() const { return primary_code() == SQLITE_CONSTRAINT; }

AppError database_error(std::string_view lead, const SqlError& error) {
  std::string detail;
  detail.reserve(lead.size() + error.message.size());
  detail.append(lead);
  detail.append(error.message);
  return AppError::database(std::move(detail));
}

}  // namespace qz::storage
