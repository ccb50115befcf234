// The fake cloud as a program, for runs of the real application:
//   fake_cloud --port-file <file> [--log-file <file>] [--expires-in <seconds>]
// Writes its port to the port file once it listens, logs each request as one
// JSON line, and serves until its standard input closes.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"

int main(int argc, char** argv) {
  std::string port_file;
  std::optional<std::string> log_file;
  qz::testing::FakeCloudOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port-file") port_file = argv[i + 1];
    if (flag == "--log-file") log_file = argv[i + 1];
    if (flag == "--expires-in") options.expires_in = std::stoull(argv[i + 1]);
  }
  if (port_file.empty()) {
    std::cerr << "usage: fake_cloud --port-file <file> [--log-file <file>] [--expires-in <seconds>]\n";
    return 2;
  }
  qz::testing::FakeCloud cloud(options, 0, log_file);
  {
    const std::string temporary = port_file + ".tmp";
    std::ofstream(temporary) << cloud.port() << "\n";
    std::rename(temporary.c_str(), port_file.c_str());
  }
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
