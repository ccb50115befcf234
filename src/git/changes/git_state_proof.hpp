#pragma once
// GitStateProof: what a repository looked like when the interface read it
// (HEAD, the staged tree, the working tree). Every git panel write compares
// the proof its caller saw with a fresh one before it acts. Written as
// {headSha, indexTreeSha, workingTreeSha} with headSha null when the
// repository has no commit; read back from an object or an array.

#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::git {

struct GitStateProof {
  std::optional<std::string> head_sha = std::nullopt;  // absent without commits
  std::string index_tree_sha;  // a tree id, or "unmerged:<sha256 of the index listing>"
  std::string working_tree_sha;
  friend bool operator==(const GitStateProof&, const GitStateProof&) = default;
};

// Equal heads (both absent or byte-equal) and byte-equal trees.
[[nodiscard]] inline bool proof_matches(const GitStateProof& expected, const GitStateProof& current) {
  return expected == current;
}

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::GitStateProof> {
  using R = git::GitStateProof;
  static constexpr std::string_view name = "GitStateProof";
  static constexpr auto fields = std::make_tuple(field("headSha", &R::head_sha),
                                                 field("indexTreeSha", &R::index_tree_sha),
                                                 field("workingTreeSha", &R::working_tree_sha));
};

}  // namespace qz::json
