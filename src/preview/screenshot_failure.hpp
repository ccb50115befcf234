#pragma once
// The text a failed preview screenshot reports.

#include <string>

#include "core/io_error.hpp"

namespace qz::preview {

// "screenshot capture failed: <error>".
[[nodiscard]] inline std::string screenshot_failure_message(const IoError& error) {
  return "screenshot capture failed: " + error.display();
}

}  // namespace qz::preview
