#pragma once
// What the evidence provider tests share: a request for a folder, a file
// written with its parent folders, and the checked-in LSIF project copied
// into a folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context::evidence_testing {

inline ProviderContext provider_request(const std::filesystem::path& root, std::vector<std::string> paths = {},
                                        bool is_git = false) {
  ProviderContext request;
  request.scope.project_key = std::string(64, 'a');
  request.scope.workspace_key = std::string(64, 'b');
  request.scope.project_path = request.scope.workspace_path = root.string();
  request.scope.is_git = is_git;
  request.paths = std::move(paths);
  return request;
}

// The claims' texts, in order.
inline std::vector<std::string> claim_texts(const ProviderOutput& output) {
  std::vector<std::string> all;
  for (const auto& claim : output.claims) all.push_back(claim.claim_text);
  return all;
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The root the checked-in dump was written for, as its document uris give it.
inline constexpr std::string_view kLsifFixtureRoot = "file:///indexed/checkout";

// The small TypeScript project of tests/project_context/evidence/fixtures,
// with the LSIF dump an indexer wrote of it ("dump.lsif"), copied into
// `root` and the dump's uris moved there, as if it had been indexed in place.
inline void copy_lsif_fixture_project(const std::filesystem::path& root) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  const auto fixture =
      std::filesystem::path(source != nullptr ? source : ".") / "tests/project_context/evidence/fixtures/lsif_project";
  std::filesystem::copy(fixture, root,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  std::ifstream in(root / "dump.lsif", std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  std::string dump = read.str();
  const std::string moved = "file://" + root.string();
  for (auto at = dump.find(kLsifFixtureRoot); at != std::string::npos; at = dump.find(kLsifFixtureRoot, at)) {
    dump.replace(at, kLsifFixtureRoot.size(), moved);
    at += moved.size();
  }
  write_file(root / "dump.lsif", dump);
}

}  // namespace qz::project_context::evidence_testing
