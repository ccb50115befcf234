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

// Writes `text` to `path`, creating the missing folders on the way.
inline void write_text_file(const std::filesystem::path& path, const std::string& text = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qz::testing
