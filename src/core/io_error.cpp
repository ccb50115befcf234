#include "core/io_error.hpp"

#include <cstring>

#include "core/text_debug.hpp"

namespace qz {

IoError IoError::from_errno(int error_number) {
  return IoError(error_number, std::generic_category().message(error_number));
}

IoError IoError::custom(std::string message) { return IoError(0, std::move(message)); }

std::string IoError::display() const {
  if (os_code_ == 0) return message_;
  return message_ + " (os error " + std::to_string(os_code_) + ")";
}

std::string IoError::debug() const {
  if (os_code_ == 0) return "Custom { error: " + debug_quote(message_) + " }";
  return "Os { code: " + std::to_string(os_code_) + ", message: " + debug_quote(message_) + " }";
}

}  // namespace qz
