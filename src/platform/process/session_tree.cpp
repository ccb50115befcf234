#include "platform/process/session_tree.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/child_reaper.hpp"
#include "platform/process/own_descendants.hpp"
#include "platform/process/parallel_reads.hpp"
#include "platform/process/proc_stat.hpp"
#include "platform/process/tree_mark.hpp"

namespace qz::process {

namespace {

// Which of `pids` are in a session that another child of ours leads, under
// another mark: the processes of that child's tree, never of `leader`'s. A
// process descends from the leader of its session, and a child we started
// descends from us alone, so none of them descends from `leader` or is the
// parent of one that does. Only a mark copied on purpose could make one
// carry `mark`. Each is told by one getsid, which costs a fraction of the
// /proc reads it saves; the sessions are listed after those calls (see
// led_sessions). A process that has ended is left out too.
std::vector<char> outside_the_tree(const std::vector<pid_t>& pids, pid_t leader, std::string_view mark) {
  std::vector<pid_t> sessions(pids.size());
  std::vector<char> outside(pids.size(), 0);
  for (std::size_t i = 0; i < pids.size(); ++i) {
    sessions[i] = ::getsid(pids[i]);
    if (sessions[i] < 0 && errno == ESRCH) outside[i] = 1;
  }
  const auto led = led_sessions();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (sessions[i] <= 0 || sessions[i] == leader) continue;
    const auto other = led.find(sessions[i]);
    if (other != led.end() && (mark.empty() || other->second != mark)) outside[i] = 1;
  }
  return outside;
}

// The members of a tree started here, from the processes below this one
// (own_descendants.hpp): every process of such a tree began below us and,
// while we adopt orphans, stays below us. The sessions our other children
// lead under another mark are not entered, for the reason outside_the_tree
// gives. Nothing when the walk cannot be made (we do not adopt orphans, the
// tree is not ours, the lists kept changing).
std::optional<std::vector<pid_t>> members_below_us(pid_t leader, std::string_view mark) {
  if (!adopts_orphans() || !tree_started_here(leader, mark)) return std::nullopt;
  const auto led = led_sessions();
  auto enter = [&](pid_t child) {
    const auto other = led.find(child);
    return child == leader || other == led.end() || (!mark.empty() && other->second == mark);
  };
  auto below = read_own_descendants(enter);
  if (!below) return std::nullopt;
  // Parents come before their children: a member's descendants are members
  // without a look at their environment.
  std::unordered_set<pid_t> in_tree;
  std::vector<pid_t> members;
  for (const auto& process : *below) {
    const bool member = process.stat.session == leader || in_tree.contains(process.parent) ||
                        (!process.stat.is_kernel_thread() && carries_tree_mark(process.pid, mark));
    if (!member) continue;
    in_tree.insert(process.pid);
    members.push_back(process.pid);
  }
  // The leader first when it is one of them.
  if (auto at = std::ranges::find(members, leader); at != members.end()) std::rotate(members.begin(), at, at + 1);
  return members;
}

}  // namespace

Result<std::vector<pid_t>, IoError> session_members(pid_t leader, std::string_view mark) {
  if (auto members = members_below_us(leader, mark)) return std::move(*members);
  QZ_TRY(auto pids, list_process_ids());
  const auto outside = outside_the_tree(pids, leader, mark);
  // Each process's stat line and, outside the leader's session, its mark:
  // the reads of different processes are independent.
  struct Row {
    std::optional<ProcStat> stat;
    bool marked = false;
  };
  std::vector<Row> rows(pids.size());
  const pid_t self = ::getpid();
  for_each_index_in_parallel(pids.size(), [&](std::size_t i) {
    const pid_t pid = pids[i];
    // The application itself is never part of a child's tree (it is the
    // parent of re-parented orphans as their subreaper).
    if (pid == self || pid == 1 || outside[i] != 0) return;
    auto stat = read_proc_stat(pid);
    // A process that ended between the listing and the read is simply gone.
    if (!stat.has_value() || stat->is_zombie()) return;
    // A kernel thread's environment is empty: reading it proves nothing.
    rows[i].marked = stat->session != leader && !stat->is_kernel_thread() && carries_tree_mark(pid, mark);
    rows[i].stat = *stat;
  });
  std::unordered_map<pid_t, ProcStat> live;
  live.reserve(pids.size());
  std::unordered_set<pid_t> marked;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (!rows[i].stat) continue;
    live.emplace(pids[i], *rows[i].stat);
    if (rows[i].marked) marked.insert(pids[i]);
  }
  std::vector<pid_t> members;
  std::unordered_set<pid_t> in_tree;
  auto add = [&](pid_t pid) {
    if (in_tree.insert(pid).second) members.push_back(pid);
  };
  if (live.contains(leader)) add(leader);
  for (const auto& [pid, stat] : live) {
    if (stat.session == leader || marked.contains(pid)) add(pid);
  }
  // Descendants by parent id, until nothing new turns up.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, stat] : live) {
      if (!in_tree.contains(pid) && in_tree.contains(stat.ppid)) {
        add(pid);
        grew = true;
      }
    }
  }
  return members;
}

Result<std::vector<pid_t>, IoError> child_session_members(pid_t leader, std::string_view mark) {
  int subreaper = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 || subreaper == 0) return session_members(leader, mark);
  QZ_TRY(auto children, list_own_children());
  // The leaders of the trees started here, looked up once: they are no
  // member that left, so their environments are not read.
  std::optional<std::unordered_map<pid_t, std::string>> tree_leaders;
  for (pid_t child : children) {
    // getsid answers without a /proc read: with many sessions live, most
    // children are leaders of sessions of their own, and this runs after
    // every short run.
    if (::getsid(child) == leader) {
      auto stat = read_proc_stat(child);
      if (stat.has_value() && !stat->is_zombie() && stat->session == leader) return session_members(leader, mark);
      continue;
    }
    if (mark.empty()) continue;
    if (!tree_leaders) tree_leaders = led_sessions();
    // A member that left the session with setsid and was adopted here.
    if (!tree_leaders->contains(child) && carries_tree_mark(child, mark)) return session_members(leader, mark);
  }
  return std::vector<pid_t>{};
}

Result<std::size_t, IoError> signal_session(pid_t leader, int signal, std::string_view mark) {
  // A member that forks between the listing and its own SIGKILL leaves a child
  // nobody listed. Killed members cannot fork again, so for SIGKILL the tree is
  // listed again until a listing shows no member not yet signalled.
  constexpr int kMaxKillRounds = 16;
  std::unordered_set<pid_t> already_signalled;
  std::size_t signalled = 0;
  for (int round = 0; round < kMaxKillRounds; ++round) {
    QZ_TRY(auto members, session_members(leader, mark));
    bool found_new_member = false;
    for (pid_t pid : members) {
      if (!already_signalled.insert(pid).second) continue;
      found_new_member = true;
      if (::kill(pid, signal) == 0) {
        ++signalled;
      } else if (errno != ESRCH) {
        return fail(IoError::from_errno(errno));
      }
    }
    if (signal != SIGKILL || !found_new_member) break;
  }
  return signalled;
}

namespace {

// Waits until each process of `started` (pid -> start time) has ended, or
// `limit` has passed. Each one's pidfd turns readable at its end, so the
// wait lasts as long as the slowest death, not a fixed pause. A pid taken
// by a newer process counts as ended. Without pidfds, the whole limit.
void wait_for_ends(const std::unordered_map<pid_t, std::uint64_t>& started, std::chrono::milliseconds limit) {
  std::vector<fs::UniqueFd> ends;
  ends.reserve(started.size());
  for (const auto& [pid, start_time] : started) {
    auto end = open_pidfd(pid);
    if (!end.has_value()) {
      if (end.error().os_code() == ESRCH) continue;
      std::this_thread::sleep_for(limit);
      return;
    }
    // Opened after the pid was reused: the process waited for is gone.
    auto stat = read_proc_stat(pid);
    if (!stat.has_value() || stat->is_zombie() || stat->start_time != start_time) continue;
    ends.push_back(std::move(*end));
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> waits;
  for (const auto& end : ends) waits.push_back(pollfd{.fd = end.get(), .events = POLLIN, .revents = 0});
  while (!waits.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      std::this_thread::sleep_for(left);
      return;
    }
    std::erase_if(waits, [](const pollfd& wait) { return wait.revents != 0; });
  }
}

}  // namespace

Result<void, std::string> terminate_session(pid_t leader, SessionTerminationTimings timings) {
  return terminate_session(leader, std::string_view(), timings);
}

Result<void, std::string> terminate_session(pid_t leader, std::string_view mark, SessionTerminationTimings timings) {
  // Every process signalled, by its start time: one that left the tree while
  // dying (its parent died first and it was re-parented) is still waited for.
  std::unordered_map<pid_t, std::uint64_t> signalled;
  auto kill_members = [&](const std::vector<pid_t>& members) -> Result<void, IoError> {
    for (pid_t pid : members) {
      auto stat = read_proc_stat(pid);
      if (::kill(pid, SIGKILL) != 0) {
        if (errno == ESRCH) continue;
        return fail(IoError::from_errno(errno));
      }
      if (stat.has_value()) signalled.emplace(pid, stat->start_time);
    }
    return {};
  };
  auto members = session_members(leader, mark);
  if (!members.has_value()) return fail("could not terminate process session: " + members.error().display());
  if (auto killed = kill_members(*members); !killed.has_value()) {
    return fail("could not terminate process session: " + killed.error().display());
  }
  // A killed process ends within moments: the first look waits for that
  // rather than finding it still there and looking again.
  wait_for_ends(signalled, timings.interval);
  for (int check = 1; check <= timings.checks; ++check) {
    auto current = session_members(leader, mark);
    if (!current.has_value()) return fail("could not verify process session membership: " + current.error().display());
    for (auto it = signalled.begin(); it != signalled.end();) {
      auto stat = read_proc_stat(it->first);
      const bool gone = !stat.has_value() || stat->is_zombie() || stat->start_time != it->second;
      it = gone ? signalled.erase(it) : std::next(it);
    }
    if (current->empty() && signalled.empty()) return {};
    // Anything that appeared since the kill (a fork in flight) goes too.
    (void)kill_members(*current);
    if (check < timings.checks) wait_for_ends(signalled, timings.interval);
  }
  return fail(std::string("process session still reports active descendants after termination"));
}

}  // namespace qz::process
