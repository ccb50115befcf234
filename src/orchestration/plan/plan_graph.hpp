#pragma once
// Graph queries over plan nodes. A node map holds node id -> node object
// (pointers into the plan, which outlives the map); an adjacency map holds
// node id -> the ids one step away, and the caller decides which edges it
// holds (authored dependents to look downstream, authored dependencies to
// look upstream). Every walk expands each id at most once. Pure.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/value.hpp"

namespace qz::orchestration::plan {

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;
using Adjacency = std::unordered_map<std::string, IdSet, IdHash, std::equal_to<>>;
using NodeMap = std::unordered_map<std::string, const json::Value*, IdHash, std::equal_to<>>;

// The node's `kind` when it is a string, else empty.
[[nodiscard]] std::string_view node_kind(const json::Value& node);
[[nodiscard]] bool is_verification_gate_kind(std::string_view kind);  // review_gate, command_gate

// Whether `target` is reached from `start`'s neighbours (the start itself is
// not tested, so a node reaches itself only over a cycle).
[[nodiscard]] bool reaches(std::string_view start, std::string_view target, const Adjacency& adjacency);
// Whether some review_gate or command_gate of `nodes` is reached from `start`.
[[nodiscard]] bool reaches_verification_gate(std::string_view start, const NodeMap& nodes, const Adjacency& adjacency);
// Whether some writer of `nodes` is reached from `start`.
[[nodiscard]] bool reaches_writer(std::string_view start, const NodeMap& nodes, const Adjacency& adjacency);
// Whether some approval_gate of `nodes` is reached from `start`.
[[nodiscard]] bool reaches_approval_gate(std::string_view start, const NodeMap& nodes, const Adjacency& adjacency);
// Whether some writer other than `b` is reached from `a` and not from `b`.
[[nodiscard]] bool writer_reachable_only_from(std::string_view a, std::string_view b, const NodeMap& nodes,
                                              const Adjacency& adjacency);

// Whether `a` equals `b` or depends on it through `incoming` (id -> the ids it
// depends on); `visited` keeps each node expanded once across the call.
[[nodiscard]] bool depends_transitively(std::string_view a, std::string_view b, const Adjacency& incoming,
                                        IdSet& visited);

// Whether the gate verifies exactly this writer's work: walking forward from
// the writer along `outgoing`, through neither merges nor other gates, the
// walk reaches the gate, which is a review_gate or command_gate; every direct
// dependency of the gate is the writer or an ancestor of the writer (a node
// between them would feed the gate work that is not the writer's); and every
// other writer upstream of the gate is an ancestor of the writer.
[[nodiscard]] bool is_frozen_verification_frontier(std::string_view writer, std::string_view gate,
                                                   const NodeMap& nodes, const Adjacency& incoming,
                                                   const Adjacency& outgoing);
// The same walk for the gates a writer may hand its private review to: a node
// of the walk may feed the gate as well.
[[nodiscard]] bool is_frozen_review_frontier(std::string_view writer, std::string_view gate, const NodeMap& nodes,
                                             const Adjacency& incoming, const Adjacency& outgoing);
// Whether a writer may hand its private review to the gate: the gate is
// reached from the writer along `outgoing`, and no writer other than this one
// is both reached from the writer and upstream of the gate (its work would be
// reviewed as this writer's).
[[nodiscard]] bool is_eligible_review_frontier(std::string_view writer, std::string_view gate, const NodeMap& nodes,
                                               const Adjacency& incoming, const Adjacency& outgoing);
// Whether some review_gate or command_gate has the writer on its frontier.
[[nodiscard]] bool writer_has_frozen_frontier(std::string_view writer, const NodeMap& nodes, const Adjacency& incoming,
                                              const Adjacency& outgoing);
// Whether some id of `ids` names a writer with the gate on its frontier.
[[nodiscard]] bool any_frontier_writer(const std::vector<std::string>& ids, std::string_view gate,
                                       const NodeMap& nodes, const Adjacency& incoming, const Adjacency& outgoing);

// A merge node met walking forward from a writer: whether some path reached
// it before any verification gate, and (only when merge approval is
// required) whether some path reached it without an approval gate after its
// verification.
struct WriterMergeReach {
  std::string merge_id;
  bool unverified = false;
  bool unapproved = false;
};
[[nodiscard]] std::vector<WriterMergeReach> find_writer_merge_paths(std::string_view writer, const NodeMap& nodes,
                                                                    const Adjacency& outgoing,
                                                                    bool require_merge_approval);

}  // namespace qz::orchestration::plan
