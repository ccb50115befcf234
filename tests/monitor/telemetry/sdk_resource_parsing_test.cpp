// Opt-in: the OpenTelemetry JavaScript SDK reads the resource attributes of
// a project whose path holds a comma, a per cent sign and an equals sign
// exactly as written into telemetry.env. Runs when QZ_OTEL_NODE_MODULES names
// a node_modules folder holding @opentelemetry/resources (and node is on the
// search path); skipped otherwise.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/json/parse.hpp"
#include "monitor/telemetry/telemetry_setup.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::monitor::telemetry {
namespace {

TEST(SdkResourceParsingTest, TheNodeSdkReadsAPathWithACommaWhole) {
  const char* modules = std::getenv("QZ_OTEL_NODE_MODULES");
  if (modules == nullptr || *modules == '\0') GTEST_SKIP() << "QZ_OTEL_NODE_MODULES is not set";
  testing::ScopedTempDir root;
  const auto project = root.path() / "shop, 100% = done";
  std::filesystem::create_directories(project);
  const TelemetrySetup setup = describe_project_telemetry(project.string(), "staging", 4318, "token");

  std::string command = "NODE_PATH=" + testing::shell_quote(modules);
  for (const auto& variable : setup.environment_variables) {
    command += " " + variable.name + "=" + testing::shell_quote(variable.value);
  }
  // Version 2 exports a detector whose detect() answers at once; version 1
  // the synchronous one.
  command += " node -e " + testing::shell_quote(
                               "const r = require('@opentelemetry/resources');"
                               "const d = r.envDetectorSync || r.envDetector;"
                               "const found = d.detect();"
                               "process.stdout.write(JSON.stringify(found.attributes || {}));");
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  auto attributes = json::parse(out);
  ASSERT_TRUE(attributes.has_value()) << out;
  const json::Value* path = attributes->find("quillarbor.project.path");
  ASSERT_NE(path, nullptr) << out;
  EXPECT_EQ(*path->as_string(), project.string());
  EXPECT_EQ(*attributes->find("deployment.environment.name")->as_string(), "staging");
}

}  // namespace
}  // namespace qz::monitor::telemetry
