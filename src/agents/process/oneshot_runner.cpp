#include "agents/process/oneshot_runner.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/unscoped_ownership.hpp"
#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "core/utf8.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::agents {
namespace oneshot_runner_detail {

constexpr std::chrono::seconds kReaderJoinLimit{2};

struct CapturedOutput {
  std::string bytes;
  bool truncated = false;
};

using ReaderResult = Result<CapturedOutput, std::string>;

// A started run: the child released from its barrier, its record, its pipes.
struct StartedOneshot {
  process::ChildProcess child;
  PersistedProcessRecord registration;
  ProcessJob job;
  fs::UniqueFd stdout_pipe;
  fs::UniqueFd stderr_pipe;
};

IoError io_error_of(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return IoError::from_errno(error.value());
  return IoError::custom(error.message());
}

// Blocking: the fork, the record (before the child runs anything), the exec.
Result<StartedOneshot, std::string> start_oneshot(const std::string& program, const std::vector<std::string>& args,
                                                  const std::string& working_dir) {
  // The program would start in the folder: one that is not there, or not a
  // folder, fails the start before anything is spawned or recorded.
  struct stat folder {};
  if (::stat(working_dir.c_str(), &folder) != 0) {
    return fail("Failed to run command: " + IoError::from_errno(errno).display());
  }
  if (!S_ISDIR(folder.st_mode)) return fail("Failed to run command: " + IoError::from_errno(ENOTDIR).display());
  process::ContainedSpawnOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = working_dir;
  options.stdin_mode = process::StdioMode::kNull;
  options.stdout_mode = process::StdioMode::kPipe;
  options.stderr_mode = process::StdioMode::kPipe;
  options.nice_increment = 10;
  options.tree_mark = new_tree_mark();

  auto held = process::spawn_held(options);
  if (!held.has_value()) return fail("Failed to run command: " + held.error().display());
  const pid_t pid = held->pid();
  auto registration =
      register_unscoped_process_ownership(static_cast<std::uint32_t>(pid), OwnedProcessKind::kOneshotCommandGroup,
                                          working_dir, held->tree_mark());
  if (!registration.has_value()) {
    held->abandon();  // it never ran: nothing of its tree exists
    return fail(fmt::format("could not persist ownership for spawned PID {}: {}", pid, registration.error()));
  }
  auto stdout_pipe = held->take_stdout();
  auto stderr_pipe = held->take_stderr();
  auto child = std::move(*held).release();
  if (!child.has_value()) {
    // The exec failed and the child has been reaped: it ran nothing of its
    // own, so its record goes with it.
    (void)retire_owned_process_record(*registration);
    return fail("Failed to run command: " + child.error().display());
  }
  ProcessJob job{pid, registration->record_id};
  return StartedOneshot{std::move(*child), std::move(*registration), std::move(job), std::move(stdout_pipe),
                        std::move(stderr_pipe)};
}

boost::asio::awaitable<ReaderResult> read_capped_output(fs::UniqueFd pipe) {
  boost::asio::posix::stream_descriptor stream(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  stream.assign(pipe.get(), error);
  if (error) co_return fail("Could not read command output: " + io_error_of(error).display());
  (void)pipe.release();  // the stream owns it now

  CapturedOutput captured;
  std::array<char, kOneshotReadChunk> chunk{};
  for (;;) {
    const std::size_t got = co_await stream.async_read_some(
        boost::asio::buffer(chunk), boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error == boost::asio::error::eof) break;
    if (error) co_return fail("Could not read command output: " + io_error_of(error).display());
    // Past the cap the rest is read and dropped, so the writer never blocks.
    const std::size_t room = kOneshotOutputCap - captured.bytes.size();
    captured.bytes.append(chunk.data(), std::min(room, got));
    if (got > room) captured.truncated = true;
  }
  co_return captured;
}

boost::asio::awaitable<ReaderResult> join_output_reader(std::string_view stream, sync::JoinHandle<ReaderResult>& reader) {
  auto joined = co_await reader.join_with_deadline(kReaderJoinLimit, sync::OnDeadline::kAbort);
  if (!joined.has_value()) {
    // Aborted at the deadline: wait until it has stopped before answering.
    (void)co_await reader.join();
    co_return fail(fmt::format("Command {} reader did not close after process-group shutdown", stream));
  }
  if (!joined->has_value()) {
    co_return fail(fmt::format("Command {} reader failed: {}", stream, joined->error().display()));
  }
  co_return std::move(**joined);
}

// The process outcome once the main process has ended by itself: the rest of
// its session is killed and proven gone, then its record is settled.
boost::asio::awaitable<std::optional<std::string>> settle_exited_run(const StartedOneshot& run,
                                                                     const std::string& label) {
  auto end_job = [job = run.job] { return terminate_process_job(job); };
  auto ended = co_await rt::run_blocking(std::move(end_job));
  if (!ended.has_value() || !ended->has_value()) {
    const std::string error = ended.has_value() ? ended->error() : ended.error().display();
    co_return
        "The command leader exited, but its complete process tree could not be proven absent; durable recovery "
        "remains armed: " +
        error;
  }
  const OwnedShutdownTimings timings{};
  const bool settled = co_await settle_reaped_child(run.registration, label, timings);
  if (!settled) {
    co_return std::string(
        "The command leader exited, but its complete process group could not be proven absent; durable recovery "
        "remains armed");
  }
  co_return std::nullopt;
}

boost::asio::awaitable<Result<OneshotCommandOutput, std::string>> supervise_oneshot(OneshotCommandSpec spec) {
  // Declared first so that it is released last, after every other resource.
  std::shared_ptr<void> guard = std::move(spec.repository_guard);
  auto start = [program = spec.program, args = spec.args, working_dir = spec.working_dir] {
    return start_oneshot(program, args, working_dir);
  };
  auto started = co_await rt::run_blocking(std::move(start));
  if (!started.has_value()) co_return fail("Failed to run command: " + started.error().display());
  if (!started->has_value()) co_return fail(std::move(*started).error());
  StartedOneshot run = std::move(**started);
  const std::string label = "oneshot-command:" + ids::new_uuid_v4();

  auto executor = co_await boost::asio::this_coro::executor;
  auto stdout_reader = rt::spawn(executor, read_capped_output(std::move(run.stdout_pipe)));
  auto stderr_reader = rt::spawn(executor, read_capped_output(std::move(run.stderr_pipe)));

  std::optional<std::string> failure;
  std::optional<std::int32_t> exit_code;
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(spec.timeout).count();
  auto waited = co_await run.child.wait_for(spec.timeout);
  if (!waited.has_value() || !waited->has_value()) {
    const OwnedShutdownTimings timings{};
    const bool proven = co_await kill_agent_process_tree(run.child, label, run.registration, run.job, timings);
    if (!waited.has_value()) {
      failure = fmt::format("Failed while waiting for command: {}", waited.error().display());
      if (!proven) *failure += "; its process group could not be proven absent and durable recovery remains armed";
    } else {
      failure = fmt::format("Command timed out after {}s", seconds);
      if (!proven) *failure += " and its process group could not be proven absent; durable recovery remains armed";
    }
  } else {
    const process::ExitStatus status = **waited;
    if (status.signal == 0) exit_code = status.code;
    failure = co_await settle_exited_run(run, label);
  }

  // Both readers are joined on every path, so none outlives the run.
  auto out = co_await join_output_reader("stdout", stdout_reader);
  auto err = co_await join_output_reader("stderr", stderr_reader);

  Result<OneshotCommandOutput, std::string> result = OneshotCommandOutput{};
  if (failure) {
    result = fail(std::move(*failure));
  } else if (!out.has_value()) {
    result = fail(std::move(out).error());
  } else if (!err.has_value()) {
    result = fail(std::move(err).error());
  } else {
    result = OneshotCommandOutput{.stdout_text = captured_output_text(out->bytes, out->truncated),
                                  .stderr_text = captured_output_text(err->bytes, err->truncated),
                                  .exit_code = exit_code};
  }

  // Clean-up, in order. The record value goes (the file stays unless the
  // settling above removed it); the session needs no closing: it was killed
  // and proven empty, or its record stays for the start-up recovery; a main
  // process that could not be reaped is killed through its pidfd; the guard
  // goes last.
  run.registration = PersistedProcessRecord{};
  if (run.child.id().has_value()) (void)run.child.kill();
  guard.reset();
  co_return result;
}

}  // namespace oneshot_runner_detail

std::string captured_output_text(std::string_view bytes, bool truncated) {
  std::string text = to_valid_utf8(bytes);
  if (truncated) text += fmt::format("\n[output truncated after {} bytes]", kOneshotOutputCap);
  return text;
}

boost::asio::awaitable<Result<OneshotCommandOutput, std::string>> run_contained_oneshot(OneshotCommandSpec spec) {
  // The supervisor is detached from this caller: a caller that stops waiting
  // drops only the answer.
  auto executor = co_await boost::asio::this_coro::executor;
  auto supervisor = rt::spawn(executor, oneshot_runner_detail::supervise_oneshot(std::move(spec)));
  auto joined = co_await supervisor.join();
  if (!joined.has_value()) co_return fail(std::string("One-shot command supervisor ended without a result"));
  co_return std::move(*joined);
}

}  // namespace qz::agents
