// A stand-in for the Render API on loopback, for runs of the application
// (QUILLARBOR_RENDER_API_BASE=http://127.0.0.1:<port>) and for tests that
// want it as a program of its own:
//
//   fake_render --key <api key> [--services <file>] [--logs <file>] [--port-file <file>]
//
// GET /v1/services?... answers the services file (an empty list without
// one), GET /v1/logs?... the logs file (one empty page without one); any
// other path is 404, and a request without "Authorization: Bearer <key>" is
// 401. Once it accepts it prints "listening <port>" (and writes the port to
// the port file), and it serves until its standard input closes.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fakes/fake_provider.hpp"

namespace {

std::string file_text(const std::string& path, std::string otherwise) {
  if (path.empty()) return otherwise;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  std::string services_file;
  std::string logs_file;
  std::string port_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--key") key = argv[i + 1];
    if (option == "--services") services_file = argv[i + 1];
    if (option == "--logs") logs_file = argv[i + 1];
    if (option == "--port-file") port_file = argv[i + 1];
  }
  const std::string services = file_text(services_file, "[]");
  const std::string logs = file_text(logs_file, R"({"logs":[],"hasMore":false})");
  using qz::testing::ProviderAnswer;
  qz::testing::FakeProvider render([&](const qz::testing::ProviderRequest& request) {
    if (request.header("Authorization") != "Bearer " + key) return ProviderAnswer::json(401, R"({"message":"unauthorized"})");
    if (request.method == "GET" && request.path.starts_with("/v1/services")) return ProviderAnswer::json(200, services);
    if (request.method == "GET" && request.path.starts_with("/v1/logs")) return ProviderAnswer::json(200, logs);
    return ProviderAnswer::json(404, R"({"message":"not found"})");
  });
  std::cout << "listening " << render.port() << std::endl;
  if (!port_file.empty()) {
    const std::string temporary = port_file + ".tmp";
    std::ofstream(temporary) << render.port() << "\n";
    std::rename(temporary.c_str(), port_file.c_str());
  }
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
