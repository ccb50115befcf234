#include "orchestration/gates/command_gate_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "agents/process/owned_child.hpp"
#include "core/io_error.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kHelperFlag = "--quillarbor-command-gate-helper-v1";
constexpr int kTerminationChecks = 200;
constexpr std::chrono::milliseconds kTerminationInterval{5};
constexpr int kHelperEndLooks = 10;
constexpr std::chrono::milliseconds kHelperEndInterval{1};

std::string errno_text() { return IoError::from_errno(errno).display(); }

// The members other than the helper itself.
Result<std::vector<pid_t>, std::string> descendants(pid_t helper) {
  auto members = process::session_members(helper);
  if (!members) return fail("Cannot query command gate process tree: " + members.error().display());
  std::erase(*members, helper);
  return std::move(*members);
}

// One round of SIGKILL to every member but the helper; true when none was left.
Result<bool, std::string> kill_members_once(pid_t helper) {
  QZ_TRY(auto left, descendants(helper));
  for (const pid_t pid : left) {
    if (auto pidfd = process::open_pidfd(pid)) (void)process::signal_pidfd(pidfd->get(), SIGKILL);
  }
  return left.empty();
}

}  // namespace

CommandGateTree::~CommandGateTree() {
  if (pid_ != 0 && !terminated_ && (helper_ || held_)) (void)terminate();
}

Result<CommandGateTree, std::string> CommandGateTree::start(const CommandGateTreeRequest& request) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail("Cannot create command gate attach barrier: " + errno_text());
  }
  CommandGateTree tree;
  tree.barrier_.reset(ends[0]);
  fs::UniqueFd helper_end(ends[1]);
  const std::string barrier_name = "fd:" + std::to_string(process::kInheritedDescriptor);
  auto held = process::spawn_held({.argv = {request.executable.string(), std::string(kHelperFlag), barrier_name,
                                            request.command_line},
                                   .env = request.env,
                                   .cwd = request.cwd,
                                   .stdin_mode = process::StdioMode::kNull,
                                   .stdout_mode = process::StdioMode::kPipe,
                                   .stderr_mode = process::StdioMode::kPipe,
                                   .nice_increment = 10,
                                   .tree_mark = request.tree_mark,
                                   .inherited_fd = helper_end.get()});
  // The OS error alone: the run says which gate and folder it was.
  if (!held) return fail(held.error().display());
  tree.pid_ = held->pid();
  tree.stdout_ = held->take_stdout();
  tree.stderr_ = held->take_stderr();
  tree.held_.emplace(std::move(*held));
  return tree;
}

Result<agents::PersistedProcessRecord, std::string> CommandGateTree::record_ownership(std::string_view execution_id,
                                                                                     std::string_view workspace) {
  if (!held_) return fail(std::string("Command gate ownership could not be recorded: the helper is not held"));
  auto recorded = agents::register_spawned_child(*held_, agents::OwnedProcessKind::kOrchestrationCommandGateGroup,
                                                 execution_id, workspace);
  if (recorded) return std::move(*recorded);
  // The helper was ended before it ran.
  held_.reset();
  terminated_ = true;
  return fail(fmt::format("Command gate ownership could not be recorded; PID {} was stopped: {}", pid_, recorded.error()));
}

void CommandGateTree::signal_members() const {
  if (pid_ == 0) return;
  if (auto left = descendants(pid_)) {
    for (const pid_t pid : *left) {
      if (auto pidfd = process::open_pidfd(pid)) (void)process::signal_pidfd(pidfd->get(), SIGKILL);
    }
  }
  if (helper_signal_.is_valid()) (void)process::signal_pidfd(helper_signal_.get(), SIGKILL);
}

fs::UniqueFd CommandGateTree::take_stdout() { return std::move(stdout_); }
fs::UniqueFd CommandGateTree::take_stderr() { return std::move(stderr_); }

Result<void, std::string> CommandGateTree::exec() {
  if (!held_) return fail(std::string("the helper was already started"));
  auto child = std::move(*held_).release();
  held_.reset();
  if (!child) return fail(child.error().display());
  helper_.emplace(std::move(*child));
  // A pidfd of its own for signal_members: the child's closes when it is reaped.
  helper_signal_.reset(::fcntl(helper_->pidfd(), F_DUPFD_CLOEXEC, 0));
  return {};
}

Result<void, std::string> CommandGateTree::release() {
  const char byte = 1;
  while (true) {
    const ssize_t sent = ::send(barrier_.get(), &byte, 1, MSG_NOSIGNAL);
    if (sent == 1) return {};
    if (sent < 0 && errno == EINTR) continue;
    return fail("Cannot release command gate attach barrier: " + errno_text());
  }
}

Result<std::optional<GateHelperEnd>, std::string> CommandGateTree::wait_exit(std::chrono::milliseconds limit) {
  if (!helper_) return fail(std::string("Command gate helper was not started"));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (exit_line_.find('\n') == std::string::npos) {
    const auto left = std::max(std::chrono::milliseconds::zero(), std::chrono::ceil<std::chrono::milliseconds>(
                                                                      deadline - std::chrono::steady_clock::now()));
    pollfd entry{barrier_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail("Command gate helper wait failed: " + errno_text());
    if (ready == 0) return std::optional<GateHelperEnd>();
    char chunk[32];
    const ssize_t got = ::recv(barrier_.get(), chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The helper ended without its line: its own status is the answer.
      auto status = helper_->wait_blocking();
      if (!status) return fail("Command gate helper wait failed: " + status.error().display());
      end_ = *status;
      return std::optional<GateHelperEnd>(
          GateHelperEnd{status->code >= 0 ? status->code : 128 + status->signal});
    }
    exit_line_.append(chunk, static_cast<std::size_t>(got));
  }
  int code = 0;
  const auto line = std::string_view(exit_line_).substr(0, exit_line_.find('\n'));
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), code);
  if (error != std::errc() || end != line.data() + line.size()) {
    return fail("Command gate helper reported an unreadable exit line: " + std::string(line));
  }
  return std::optional<GateHelperEnd>(GateHelperEnd{code});
}

bool CommandGateTree::helper_ended_childless() {
  if (!end_ && helper_) {
    auto status = helper_->try_wait();
    if (status.has_value() && status->has_value()) end_ = **status;
  }
  // Only an exit of its own comes after its last child; a killed helper
  // may have left orphans.
  return end_.has_value() && end_->signal == 0;
}

Result<std::size_t, std::string> CommandGateTree::count_members() {
  // The helper is the subreaper of the whole tree and leaves only once it has
  // no child left: every orphan would have become its child.
  if (helper_ended_childless() || terminated_) return std::size_t{0};
  auto members = process::session_members(pid_);
  if (!members) return fail("Cannot query command gate process tree: " + members.error().display());
  return members->size();
}

Result<void, std::string> CommandGateTree::terminate() {
  if (held_) {
    held_->abandon();
    held_.reset();
    terminated_ = true;
    return {};
  }
  if (!helper_) return {};
  // A command that left nothing behind lets the helper end on its own right
  // after its exit line; that end is the proof, and no scan is needed.
  for (int look = 0; look < kHelperEndLooks && !helper_ended_childless(); ++look) {
    std::this_thread::sleep_for(kHelperEndInterval);
  }
  if (helper_ended_childless()) {
    terminated_ = true;
    return {};
  }
  // The helper goes last: while it lives, every orphan of the tree is its
  // child and can be found.
  bool emptied = false;
  for (int check = 0; check < kTerminationChecks && !emptied; ++check) {
    QZ_TRY(emptied, kill_members_once(pid_));
    if (!emptied) std::this_thread::sleep_for(kTerminationInterval);
  }
  if (!emptied) return fail(std::string("Command gate process tree still has live members after termination"));
  // With no member left, only the helper can still start a process (its own
  // work at exit, say): it is killed and reaped before the last look.
  if (auto killed = helper_->kill(); !killed && !end_) {
    return fail("Cannot terminate command gate helper: " + killed.error().display());
  }
  if (!end_) {
    auto reaped = helper_->wait_blocking();
    if (!reaped) return fail("Command gate helper wait failed: " + reaped.error().display());
    end_ = *reaped;
  }
  for (int check = 0; check < kTerminationChecks; ++check) {
    QZ_TRY(const bool none_left, kill_members_once(pid_));
    if (none_left) {
      terminated_ = true;
      return {};
    }
    std::this_thread::sleep_for(kTerminationInterval);
  }
  return fail(std::string("Command gate process tree still has live members after termination"));
}

}  // namespace qz::orchestration
