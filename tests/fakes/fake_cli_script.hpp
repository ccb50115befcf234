#pragma once
// Fake command-line programs for tests: small shell scripts written into the
// test's own folder and run as the real program would be.

#include <filesystem>
#include <fstream>
#include <string>

namespace qz::testing {

// Writes an executable /bin/sh script (its body after the #! line) at `path`,
// creating the folders; returns the path.
inline std::string write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// A Claude CLI: `version`, `auth` and the --help text are the shell commands
// or text answering `--version`, `auth ...` and `--help`.
inline std::string fake_claude(
    const std::filesystem::path& path, const std::string& version, const std::string& auth,
    const std::string& help = "usage: --input-format stream-json --output-format stream-json") {
  return write_script(path, "case \"$1\" in\n  --version) " + version + ";;\n  --help) echo '" + help +
                                "';;\n  auth) " + auth + ";;\nesac\n");
}

}  // namespace qz::testing
