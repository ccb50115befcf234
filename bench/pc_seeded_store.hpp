/*
 * Builds in memory the rows that the store and tool benchmarks write into a fresh store. Files and
 * claims are joined by file_path: a file is entered under that path, and its claims repeat it in
 * their paths and evidence. All claims carry the scope "p" and "w", which writers and readers must
 * use too. The generator's seed is fixed, so one build makes the same rows on each run.
 */
#pragma once
// The seeded index of the project-context benchmarks: 10,000 files of a
// generated repository and three claims for each (30,000), with evidence,
// paths and symbols drawn from a small vocabulary.

#include <random>
#include <string>
#include <vector>

#include "project_context/store/claim_store.hpp"

namespace qz::project_context::bench {

inline constexpr int kFiles = 10000;
inline constexpr int kClaimsPerFile = 3;

// The length, 16, is written out as the modulus wherever a word is picked, here and in the tool
// benchmark, so change them together.
inline const char* const kWords[] = {"parser",  "socket", "config", "router", "session", "worker", "cache",  "schema",
                              "journal", "ledger", "budget", "scope",  "watcher", "packet", "claim",  "commit"};

// A hundred files share a module: file 1234 is src/module12/file1234.rs.
inline std::string file_path(int i) { return "src/module" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".rs"; }

inline std::vector<IndexedFile> make_files() {
  std::vector<IndexedFile> files;
  for (int i = 0; i < kFiles; ++i) files.push_back({file_path(i), "sha256:" + std::to_string(i), 1000 + i, 1700000000000});
  return files;
}

inline std::vector<StoredClaim> make_claims() {
  std::vector<StoredClaim> claims;
  std::mt19937 random(7);
  for (int i = 0; i < kFiles; ++i) {
    for (int k = 0; k < kClaimsPerFile; ++k) {
      StoredClaim claim;
      claim.id = "claim-" + std::to_string(i) + "-" + std::to_string(k);
      claim.project_key = "p";
      claim.workspace_key = "w";
      claim.claim_type = "fact";
      claim.claim_text = std::string("The ") + kWords[random() % 16] + " keeps its " + kWords[random() % 16] +
                         " beside the " + kWords[random() % 16] + " of file " + std::to_string(i);
      claim.paths = {file_path(i)};
      // Word k names the symbol, so file 12 gets parser_12, socket_12 and config_12.
      claim.symbols = {std::string(kWords[k]) + "_" + std::to_string(i)};
      claim.authority = 1 + k;
      claim.confidence = 0.5;
      claim.created_at = claim.updated_at = "2026-01-01T00:00:00.000Z";
      StoredEvidence evidence;
      evidence.id = "ev-" + claim.id;
      evidence.source_type = "static";
      evidence.source_uri = "static:" + file_path(i);
      evidence.path = file_path(i);
      evidence.line_start = 10 + k;
      evidence.line_end = 20 + k;
      evidence.captured_at = claim.created_at;
      claim.evidence = {evidence};
      claims.push_back(std::move(claim));
    }
  }
  return claims;
}

}  // namespace qz::project_context::bench
