/*
 * Sorts state entries topologically. Names are first resolved to indices into the input, then a
 * loop keeps placing the lowest-ranked entry that waits for nothing. `waiting` counts down during
 * the loop while `needed` stays whole, so that cycle_text can still follow the needs of whatever
 * could not be placed.
 */
#include "ipc/state_order.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/panic/panic.hpp"

namespace qz::ipc {
namespace {

// The entries in a cycle that the unplaced `index` sits on or leads to,
// read along the needs: "A needs B needs A".
std::string cycle_text(const std::vector<StateEntry>& entries, const std::vector<std::vector<std::size_t>>& needed,
                       const std::vector<bool>& placed, std::size_t index) {
  // `index` must be unplaced. An unplaced entry has at least one unplaced need, or it would have
  // become free, so the search below finds one each time, and with finitely many entries the walk
  // must come back to one it has seen.
  std::vector<std::size_t> path;
  std::map<std::size_t, std::size_t> seen_at;
  while (!seen_at.contains(index)) {
    seen_at.emplace(index, path.size());
    path.push_back(index);
    index = *std::ranges::find_if(needed[index], [&](std::size_t need) { return !placed[need]; });
  }
  std::string text = "managed state cycle: ";
  // Starting at the first visit of the repeated entry drops the way into the cycle: if D needs A,
  // and A and B need each other, the path D, A, B prints as "A needs B needs A".
  for (std::size_t i = seen_at.at(index); i < path.size(); ++i) {
    text += std::string(entries[path[i]].name) + " needs ";
  }
  return text + std::string(entries[index].name);
}

}  // namespace

std::vector<StateEntry> order_by_needs(std::vector<StateEntry> entries, std::span<const std::string_view> given,
                                       std::span<const std::string_view> leading) {
  std::map<std::string_view, std::size_t> provider;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // emplace keeps the first entry under a name and reports false for the second, which is how a
    // duplicate shows.
    if (!provider.emplace(entries[i].name, i).second) {
      QZ_PANIC("managed state '{}' is registered twice", entries[i].name);
    }
  }

  // What each entry waits for (by index), and its rank among the free ones.
  std::vector<std::vector<std::size_t>> needed(entries.size());
  std::vector<std::size_t> rank(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Ranks below leading.size() are kept for the leading names: with two of them, the entry at
    // index 0 gets rank 2.
    rank[i] = leading.size() + i;
    for (const auto need : entries[i].needs) {
      // What the context gives adds no edge, since it is there before any entry runs.
      if (std::ranges::find(given, need) != given.end()) continue;
      const auto found = provider.find(need);
      if (found == provider.end()) {
        QZ_PANIC("managed state '{}' needs '{}', which no subsystem registers", entries[i].name, need);
      }
      needed[i].push_back(found->second);
    }
  }
  for (std::size_t position = 0; position < leading.size(); ++position) {
    const auto found = provider.find(leading[position]);
    if (found == provider.end()) {
      QZ_PANIC("managed state '{}' is registered first, but no subsystem registers it", leading[position]);
    }
    rank[found->second] = position;
    // Rank decides only between entries that are free at the same moment, so without this edge a
    // leading entry still waiting for a need would be overtaken by the next one. The name before
    // was found in the previous round, so at() succeeds. A name listed twice in `leading` ends up
    // in a cycle.
    if (position > 0) needed[found->second].push_back(provider.at(leading[position - 1]));
  }

  std::vector<std::size_t> waiting(entries.size());
  std::vector<std::vector<std::size_t>> needed_by(entries.size());
  std::set<std::pair<std::size_t, std::size_t>> free;  // (rank, index)
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A need named twice counts twice in `waiting` and appears twice in `needed_by`, so the
    // countdown still reaches zero.
    for (const auto need : needed[i]) needed_by[need].push_back(i);
    waiting[i] = needed[i].size();
    if (waiting[i] == 0) free.emplace(rank[i], i);
  }

  std::vector<bool> placed(entries.size(), false);
  std::vector<StateEntry> ordered;
  ordered.reserve(entries.size());
  while (!free.empty()) {
    const std::size_t next = free.begin()->second;
    free.erase(free.begin());
    placed[next] = true;
    ordered.push_back(entries[next]);
    for (const auto later : needed_by[next]) {
      if (--waiting[later] == 0) free.emplace(rank[later], later);
    }
  }
  // Entries are left over only when some of them wait in a circle. The first unplaced one may
  // merely lead to the cycle, which cycle_text allows for.
  if (ordered.size() < entries.size()) {
    const auto stuck = static_cast<std::size_t>(std::ranges::find(placed, false) - placed.begin());
    QZ_PANIC("{}", cycle_text(entries, needed, placed, stuck));
  }
  return ordered;
}

}  // namespace qz::ipc
