#pragma once
// Compile-time assembly of the CREATE texts of the schema files. A table
// that a migration rebuilds into its current shape keeps its columns and
// constraints in one constant (declared in schema_internal.hpp); its
// create-if-missing batch is joined from that constant here, once, at
// compile time, and the rebuild wraps the very same constant. A change to
// the table is then made in one place, and the two can not drift apart.
//
// SQLite stores a table's text from its name on ("CREATE TABLE name (...)",
// without "IF NOT EXISTS"), so a table made by the batch and one made by the
// rebuild carry the same stored definition.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace qz::storage::schema {

namespace schema_text_detail {

constexpr std::size_t joined_size(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  return size;
}

template <std::size_t kSize>
constexpr std::array<char, kSize> join_pieces(std::initializer_list<std::string_view> pieces) {
  std::array<char, kSize> text{};
  std::size_t at = 0;
  for (std::string_view piece : pieces) {
    for (char c : piece) text[at++] = c;
  }
  return text;
}

// Static storage for one joined text.
template <const std::string_view&... kPieces>
inline constexpr std::array kJoinedChars = join_pieces<joined_size({kPieces...})>({kPieces...});

}  // namespace schema_text_detail

// A table name given as a template argument: kCreateTableIfMissing<"t", ...>.
template <std::size_t kLength>
struct TableName {
  char text[kLength] = {};
  // Implicit, so that the argument can be written as a plain literal.
  constexpr TableName(const char (&name)[kLength]) {
    for (std::size_t i = 0; i < kLength; ++i) text[i] = name[i];
  }
  [[nodiscard]] constexpr std::string_view view() const { return {text, kLength - 1}; }
};

// The pieces, in order, as one text.
template <const std::string_view&... kPieces>
inline constexpr std::string_view kJoinedSql{schema_text_detail::kJoinedChars<kPieces...>.data(),
                                             schema_text_detail::kJoinedChars<kPieces...>.size()};

namespace schema_text_detail {
inline constexpr std::string_view kCreateTableHead = "\nCREATE TABLE IF NOT EXISTS ";
inline constexpr std::string_view kColumnsOpen = " (";
inline constexpr std::string_view kStatementClose = ");\n";
template <TableName kName>
inline constexpr std::string_view kNameText = kName.view();
}  // namespace schema_text_detail

// "CREATE TABLE IF NOT EXISTS <kName> (<kColumns>);", where kColumns is the
// table's column and constraint list, line breaks included.
template <TableName kName, const std::string_view& kColumns>
inline constexpr std::string_view kCreateTableIfMissing =
    kJoinedSql<schema_text_detail::kCreateTableHead, schema_text_detail::kNameText<kName>,
               schema_text_detail::kColumnsOpen, kColumns, schema_text_detail::kStatementClose>;

}  // namespace qz::storage::schema
