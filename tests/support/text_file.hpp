#pragma once
// Whole-file text helpers of the tests: a missing file reads as "".

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qz::testing {

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qz::testing
