#pragma once
// IoError: an operating-system I/O failure, kept as the error object itself so
// that its text is produced only when it is shown.

#include <string>
#include <system_error>

namespace qz {

class IoError {
 public:
  // From an errno value: displays as "<system text> (os error <n>)".
  static IoError from_errno(int error_number);
  // A failure described by its own text (no OS code): displays as the text.
  static IoError custom(std::string message);

  [[nodiscard]] std::string display() const;
  // `Os { code: 2, message: "..." }` or `Custom { error: "..." }`.
  [[nodiscard]] std::string debug() const;
  [[nodiscard]] int os_code() const { return os_code_; }

 private:
  IoError(int os_code, std::string message) : os_code_(os_code), message_(std::move(message)) {}
  int os_code_ = 0;  // 0: custom error
  std::string message_;
};

}  // namespace qz
