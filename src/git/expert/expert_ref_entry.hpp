#pragma once
// ExpertRefEntry: one branch, remote branch or tag of the expert snapshot,
// written to the interface only: {kind, name, fullRef, refOid, targetOid}.

#include <string>

#include "core/json/record.hpp"
#include "git/records/expert_records.hpp"

namespace qz::git {

struct ExpertRefEntry {
  ExpertRefKind kind = ExpertRefKind::kLocalBranch;  // never kCommit
  std::string name;       // after "refs/heads/", "refs/remotes/" or "refs/tags/"
  std::string full_ref;
  std::string ref_oid;     // an annotated tag's own object
  std::string target_oid;  // the commit it resolves to (the object itself when it names no commit)
  friend bool operator==(const ExpertRefEntry&, const ExpertRefEntry&) = default;
};

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ExpertRefEntry> {
  using R = git::ExpertRefEntry;
  static constexpr std::string_view name = "ExpertRefEntry";
  static constexpr auto fields =
      std::make_tuple(field("kind", &R::kind), field("name", &R::name), field("fullRef", &R::full_ref),
                      field("refOid", &R::ref_oid), field("targetOid", &R::target_oid));
};

}  // namespace qz::json
