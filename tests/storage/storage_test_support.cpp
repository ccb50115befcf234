/*
 * Opens SQLite files for the storage tests and turns their schema and rows into lines of text that
 * can be compared. The schema and row dumps read through query_rows, then sort or rewrite its
 * lines so that layout and insertion order do not count as differences. Errors are recorded as
 * test failures; the two openers also abort the process, because they have no database to hand
 * back.
 */
#include "storage/storage_test_support.hpp"

#include <algorithm>
#include <cctype>

namespace qz::storage::testing {

Connection open_raw(const std::string& path) {
  auto connection = Connection::open(path);
  if (!connection.has_value()) {
    ADD_FAILURE() << "open " << path << ": " << connection.error().message;
    std::abort();
  }
  return std::move(connection).value();
}

// ASSERT_TRUE returns from this function alone, so after a failed batch the calling test runs on
// with the failure recorded.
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

// Values are joined without escaping, so a '|' inside a value looks like a separator. A failed
// prepare gives an empty list, and a failed step gives the rows read before it; both record a
// failure, which tells them apart from a short result.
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
    // A step that succeeds but holds false marks the end of the rows.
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
// A run at the start or end also becomes one space; nothing is trimmed.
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

// Matches whole names, so recall_notes_fts itself is not a shadow table here and callers that do
// not want it must skip it themselves.
bool is_fts_shadow(const std::string& name) {
  static const char* kSuffixes[] = {"_data", "_idx", "_content", "_docsize", "_config"};
  for (const char* suffix : kSuffixes) {
    std::string full = std::string("recall_notes_fts") + suffix;
    if (name == full) return true;
  }
  return false;
}
}  // namespace

// The query joins its columns into one text value. In SQLite, joining with NULL gives NULL, so
// without ifnull an object that has no SQL text would lose its type and name too.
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

namespace {
// Lower case, no quotes, one space between words and none next to
// punctuation.
std::string squeeze_sql(std::string_view sql) {
  std::string spaced;
  bool pending_space = false;
  for (char c : sql) {
    if (c == '"') continue;
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // Stays false while the output is empty, which drops leading space and makes the
      // spaced.back() call below valid.
      pending_space = !spaced.empty();
      continue;
    }
    const bool punct = std::string_view("(),=<>!").find(c) != std::string_view::npos;
    // A space survives only between two words or after ')'. For example, "A  INTEGER , B" becomes
    // "a integer,b", while "(x) STRICT" keeps its space as "(x) strict".
    if (pending_space && !punct && std::string_view("(,=<>!").find(spaced.back()) == std::string_view::npos) {
      spaced += ' ';
    }
    pending_space = false;
    spaced += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Runs after the squeezing, when case and spacing are already uniform and one spelling matches
  // them all.
  for (std::string_view noise : {"if not exists "}) {
    for (auto at = spaced.find(noise); at != std::string::npos; at = spaced.find(noise)) spaced.erase(at, noise.size());
  }
  return spaced;
}

// "create table t(a,b,check(x))" -> "create table t(a,b,check(x))" with the
// top-level pieces between the outer parentheses sorted.
std::string sort_table_body(const std::string& sql) {
  // Cutting at the first '(' and the last ')' keeps whatever follows the body, such as table
  // options, in its place.
  auto open = sql.find('(');
  auto close = sql.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return sql;
  std::vector<std::string> pieces;
  int depth = 0;
  bool quoted = false;
  std::string piece;
  for (std::size_t i = open + 1; i < close; ++i) {
    char c = sql[i];
    // A doubled quote inside a literal flips the flag twice and leaves it as it was. Commas in
    // literals or nested parentheses do not split: "b integer,a text,check(x in(1,2))" gives three
    // pieces, and the sorted body starts with "a text".
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      pieces.push_back(piece);
      piece.clear();
      continue;
    }
    piece += c;
  }
  pieces.push_back(piece);
  std::sort(pieces.begin(), pieces.end());
  std::string out = sql.substr(0, open + 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? "," : "") + pieces[i];
  return out + sql.substr(close);
}
}  // namespace

std::vector<std::string> normalized_schema(Connection& connection) {
  std::vector<std::string> dump;
  for (auto& row : query_rows(connection, "SELECT type, name, ifnull(sql, '') FROM sqlite_master "
                                          "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name")) {
    // Only the first two bars separate fields; later ones belong to the SQL text, which may
    // contain the || operator.
    auto first = row.find('|');
    auto second = row.find('|', first + 1);
    std::string type = row.substr(0, first);
    std::string sql = squeeze_sql(row.substr(second + 1));
    // Other types keep their order, since the order of columns in an index is part of its meaning.
    if (type == "table") sql = sort_table_body(sql);
    dump.push_back(row.substr(0, second) + "|" + sql);
  }
  return dump;
}

// The inner block destroys the plain connection before open_main opens the same path.
Database start_on_legacy_file(const std::string& path, std::string_view legacy_sql) {
  {
    Connection legacy = open_raw(path);
    exec(legacy, legacy_sql);
  }
  return open_main(path);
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

// Rows are sorted as text within each table, and tables come in name order, so two files with
// equal content give equal dumps however the rows were inserted.
std::vector<std::string> row_dump(Connection& connection) {
  std::vector<std::string> dump;
  for (const auto& table : object_names(connection, "table")) {
    if (table == "recall_notes_fts") continue;  // its rows live in the shadow tables
    // A table name cannot be a bound parameter, so it goes into the statement text as a quoted
    // identifier.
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
