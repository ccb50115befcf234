#pragma once
// The path claims of a running team, kept in its coordinator: which task,
// worked by which member session, may write which path or pattern. Claims
// and looked-up paths are compared in their claim form
// (normalize_claim_path), so ASCII letter case and the separator do not
// count, and a path that climbs out with ".." or names an absolute or home
// location is never inside a claim. The caller holds the run table's lock.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz::team {

struct TeamClaim {
  std::string task_id;
  std::string session_id;  // the member working the task
  std::string glob;        // claim form
  friend bool operator==(const TeamClaim&, const TeamClaim&) = default;
};

struct OwnClaim {
  std::string task_id;
};
struct ForeignClaim {
  std::string session_id;
  std::string task_id;
};
struct Unclaimed {};
using TeamPathClaimLookup = std::variant<OwnClaim, ForeignClaim, Unclaimed>;

// Trimmed, "\\" as "/", leading "./" and trailing "/" removed, "." segments
// dropped, "x/.." pairs resolved, ASCII letters lowered. Nothing for a path
// that starts with "/" or "~" or whose ".." climbs above its start; the
// empty text for one that is blank or only separators.
[[nodiscard]] std::optional<std::string> normalize_claim_path(std::string_view path);

// One claim per path whose claim form is not empty (refused paths too are
// skipped), in order. A task's path names a place in the workspace, so a
// leading "/" is dropped first.
void add_team_path_claims(std::vector<TeamClaim>& claims, const std::string& task_id, const std::string& session_id,
                          const std::vector<std::string>& paths);
// The claims of the task (or member session), compared byte for byte,
// removed from the list in their order; the rest keep theirs.
[[nodiscard]] std::vector<TeamClaim> take_team_claims_for_task(std::vector<TeamClaim>& claims,
                                                               std::string_view task_id);
[[nodiscard]] std::vector<TeamClaim> take_team_claims_for_member(std::vector<TeamClaim>& claims,
                                                                 std::string_view session_id);
// The caller's own covering claim wins over an earlier foreign one.
[[nodiscard]] TeamPathClaimLookup find_team_path_claim(const std::vector<TeamClaim>& claims,
                                                       std::string_view session_id, std::string_view path);

}  // namespace qz::team
