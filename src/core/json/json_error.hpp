#pragma once
// JsonError: a failure of reading, decoding or writing JSON.
//
// The message is the reader's or decoder's own wording ("invalid type: string
// \"x\", expected u32", "missing field `id`", "trailing characters", ...).
// When the error came from reading text it carries the 1-based line and the
// column of the offending character, and its display text ends with
// " at line L column C". Errors from decoding an already-parsed value carry no
// position (line 0).

#include <cstdint>
#include <string>

namespace qz::json {

class JsonError {
 public:
  enum class Category : std::uint8_t {
    kSyntax,  // malformed text
    kData,    // well-formed text of the wrong shape
    kEof,     // the text ended early
    kIo,      // the writer or reader failed underneath
  };

  JsonError(Category category, std::string message, std::size_t line = 0, std::size_t column = 0)
      : category_(category), message_(std::move(message)), line_(line), column_(column) {}

  static JsonError data(std::string message) { return JsonError(Category::kData, std::move(message)); }

  [[nodiscard]] Category category() const { return category_; }
  // The message without its position.
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::size_t line() const { return line_; }
  [[nodiscard]] std::size_t column() const { return column_; }
  [[nodiscard]] bool has_position() const { return line_ != 0; }

  // Returns a copy positioned at line/column (used when a value decoder runs
  // under a text reader).
  [[nodiscard]] JsonError at(std::size_t line, std::size_t column) const {
    return JsonError(category_, message_, line, column);
  }

  // "<message>" or "<message> at line L column C".
  [[nodiscard]] std::string display() const;
  // `Error("<message>", line: L, column: C)`.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  Category category_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
};

}  // namespace qz::json
