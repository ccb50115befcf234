#include "storage/storage_test_support.hpp"

#include <algorithm>

namespace qz::storage::testing {

Connection open_raw(const std::string& path) {
  auto connection = Connection::open(path);
  if (!connection.has_value()) {
    ADD_FAILURE() << "open " << path << ": " << connection.error().message;
    std::abort();
  }
  return std::move(connection).value();
}

void exec(Connection& connection, std::string_view sql) {
  auto done = connection.execute_batch(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message << "\nin: " << sql;
}

Database open_main(const std::string& path) {
  auto database = open_main_database(path);
  if (!database.has_value()) {
    ADD_FAILURE() << database.error().display();
    std::abort();
  }
  return std::move(database).value();
}

std::vector<std::string> query_rows(Connection& connection, std::string_view sql) {
  std::vector<std::string> rows;
  auto stmt = connection.prepare(sql);
  if (!stmt.has_value()) {
    ADD_FAILURE() << stmt.error().message << "\nin: " << sql;
    return rows;
  }
  while (true) {
    auto row = stmt->step();
    if (!row.has_value()) {
      ADD_FAILURE() << row.error().message;
      break;
    }
    if (!*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) line += '|';
      line += stmt->is_null(i) ? std::string("NULL") : stmt->column_text(i);
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

namespace {
std::string collapse_space(std::string text) {
  std::string out;
  bool in_space = false;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return out;
}

bool is_fts_shadow(const std::string& name) {
  static const char* kSuffixes[] = {"_data", "_idx", "_content", "_docsize", "_config"};
  for (const char* suffix : kSuffixes) {
    std::string full = std::string("recall_notes_fts") + suffix;
    if (name == full) return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> schema_dump(Connection& connection) {
  std::vector<std::string> dump;
  for (auto& row : query_rows(connection,
                              "SELECT type || '|' || name || '|' || tbl_name || '|' || ifnull(sql, '') "
                              "FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
    dump.push_back(collapse_space(row));
  }
  std::sort(dump.begin(), dump.end());
  return dump;
}

std::vector<std::string> object_names(Connection& connection, std::string_view type) {
  std::vector<std::string> names;
  auto stmt = connection.prepare(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind_all(type).has_value());
  while (*stmt->step()) {
    auto name = stmt->get<std::string>(0);
    if (!is_fts_shadow(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> row_dump(Connection& connection) {
  std::vector<std::string> dump;
  for (const auto& table : object_names(connection, "table")) {
    if (table == "recall_notes_fts") continue;  // its rows live in the shadow tables
    auto rows = query_rows(connection, "SELECT * FROM \"" + table + "\"");
    std::sort(rows.begin(), rows.end());
    for (auto& row : rows) dump.push_back(table + ": " + row);
  }
  return dump;
}

std::vector<std::string> column_names(Connection& connection, std::string_view table) {
  std::vector<std::string> names;
  auto stmt = connection.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind_all(table).has_value());
  while (*stmt->step()) names.push_back(stmt->get<std::string>(0));
  return names;
}

}  // namespace qz::storage::testing
