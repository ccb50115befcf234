#pragma once
// The moment a stand-in agent has read a line: the agent copies what it reads
// from its standard input to a FIFO the benchmark holds, so the clock stops
// when the line comes out of the agent's side of the pipe. The pipe-write
// floor writes a line straight into such an agent's standard input.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz::bench {

// The FIFO the stand-in agent copies its stdin to, opened for reading and
// writing so that neither side waits for the other to open it.
struct AgentReadSignal {
  AgentReadSignal() {
    char pattern[] = "/tmp/session-dispatch-read-XXXXXX";
    folder = ::mkdtemp(pattern);
    path = folder / "agent-read";
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("FIFO open failed");
  }
  ~AgentReadSignal() {
    ::close(fd);
    std::filesystem::remove_all(folder);
  }
  AgentReadSignal(const AgentReadSignal&) = delete;
  AgentReadSignal& operator=(const AgentReadSignal&) = delete;
  // Blocks until the agent has passed on one whole line holding `needle`
  // (any line when it is empty); the lines before it are passed over.
  bool wait_for_line(std::string_view needle = {}) {
    char chunk[4096];
    for (;;) {
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const bool found = std::string_view(pending).substr(0, end).find(needle) != std::string_view::npos;
        pending.erase(0, end + 1);
        if (found) return true;
      }
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) return false;
      pending.append(chunk, static_cast<std::size_t>(got));
    }
  }
  std::filesystem::path folder;
  std::filesystem::path path;
  int fd = -1;
  std::string pending;
};

// The floor: `line` written straight into the standard input of a stand-in
// agent (cat into the signal's FIFO), until the agent has read it.
struct PipeFloorAgent {
  PipeFloorAgent(AgentReadSignal& read_signal, std::string line_text) : signal(read_signal), line(std::move(line_text)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string command = "exec cat >" + signal.path.string();
    child = ::fork();
    if (child == 0) {
      ::dup2(fds[0], STDIN_FILENO);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    input = fds[1];
  }
  ~PipeFloorAgent() {
    ::close(input);
    ::waitpid(child, nullptr, 0);
  }
  PipeFloorAgent(const PipeFloorAgent&) = delete;
  PipeFloorAgent& operator=(const PipeFloorAgent&) = delete;
  // The CPU the agent has used so far, in microseconds (its one thread's
  // time on a CPU, from the scheduler's own count).
  [[nodiscard]] double cpu_us() const {
    std::ifstream file("/proc/" + std::to_string(child) + "/schedstat");
    double nanos = 0;
    file >> nanos;
    return nanos / 1000;
  }
  // The microseconds until the agent read the line; negative when it failed.
  double send() {
    const auto start = std::chrono::steady_clock::now();
    const bool written = ::write(input, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool read = written && signal.wait_for_line();
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return read ? micros : -1;
  }

  AgentReadSignal& signal;
  std::string line;
  pid_t child = -1;
  int input = -1;
};

// The line a stand-in Claude CLI reads for a prompt of `text` (plain text,
// nothing to escape).
inline std::string claude_user_line(std::string_view text) {
  return std::string(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":")") +
         std::string(text) + "\"}]}}\n";
}

}  // namespace qz::bench
