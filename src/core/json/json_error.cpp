/*
 * Renders a JsonError as text: display() leaves out a position whose line is 0, while debug()
 * prints line and column regardless.
 */
#include "core/json/json_error.hpp"

#include "core/text_debug.hpp"

namespace qz::json {

std::string JsonError::display() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

std::string JsonError::debug() const {
  return "Error(" + debug_quote(message_) + ", line: " + std::to_string(line_) +
         ", column: " + std::to_string(column_) + ")";
}

}  // namespace qz::json
