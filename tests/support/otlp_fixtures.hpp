/*
 * Loads a fixture whole and unaltered, looking under QZ_SOURCE_DIR, or the working directory when
 * that is unset.
 */
#pragma once
// The trace export bodies under tests/fixtures/otlp.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qz::testing {

inline std::string otlp_fixture(std::string_view name) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  std::ifstream file(std::string(source != nullptr ? source : ".") + "/tests/fixtures/otlp/" + std::string(name),
                     std::ios::binary);
  std::stringstream bytes;
  // A file that failed to open adds nothing, giving an empty string.
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace qz::testing
