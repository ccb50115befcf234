#pragma once
// The kind of a workspace file, by its relative path alone: "policy",
// "lockfile", "ci", "vendor", "generated", "test", "manifest", "docs",
// "binary", "config" or "source". Providers, the graph and the packet
// compiler weigh files by it. The first rule that applies wins.

#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context {

[[nodiscard]] std::string_view classify_workspace_file(std::string_view path);

// A directory segment (lower-cased) that holds tests: "test", "tests",
// "spec", "e2e", "fixtures", "testdata", "__tests__", ...
[[nodiscard]] bool has_test_directory(const std::vector<std::string_view>& directories);

}  // namespace qz::project_context
