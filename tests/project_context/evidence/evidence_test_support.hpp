#pragma once
// What the evidence provider tests share: a request for a folder, and a
// file written with its parent folders.

#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace qz::project_context::evidence_testing
