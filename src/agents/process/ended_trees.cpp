#include "agents/process/ended_trees.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include "core/sync/guarded.hpp"

namespace qz::agents {
namespace {

// Enough for every session closed around the same moment; the oldest end is
// forgotten first, and a forgotten end is only listed again.
constexpr std::size_t kRememberedEnds = 256;

using Ends = std::deque<std::pair<pid_t, std::string>>;

sync::Guarded<Ends>& ended_trees() {
  static auto* table = new sync::Guarded<Ends>();
  return *table;
}

bool listed(const Ends& ends, pid_t leader, std::string_view mark) {
  return std::ranges::any_of(ends, [&](const auto& end) { return end.first == leader && end.second == mark; });
}

}  // namespace

void remember_tree_ended(pid_t leader, std::string_view mark) {
  if (leader <= 0 || mark.empty()) return;
  auto ends = ended_trees().lock();
  if (listed(*ends, leader, mark)) return;
  if (ends->size() == kRememberedEnds) ends->pop_front();
  ends->emplace_back(leader, std::string(mark));
}

bool tree_proven_ended(pid_t leader, std::string_view mark) {
  if (leader <= 0 || mark.empty()) return false;
  return listed(*ended_trees().lock(), leader, mark);
}

}  // namespace qz::agents
