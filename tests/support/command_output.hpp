#pragma once
// What a shell command prints on its standard output, read whole ("" when
// it cannot be started). The command's own redirections choose what else
// reaches the pipe.

#include <cstdio>
#include <string>

namespace qz::testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace qz::testing
