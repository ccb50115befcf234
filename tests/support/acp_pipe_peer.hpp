#pragma once
// An in-process ACP agent over a pair of pipes, for the connection, session
// and benchmark tests: it reads the client's lines on a thread of its own,
// records them, and lets a script answer each parsed message. The script
// runs on the peer's thread and writes with send().

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/acp/acp_connection.hpp"
#include "core/json/parse.hpp"
#include "core/write_all.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::testing {

class AcpPipePeer {
 public:
  // (peer, the line as parsed): called once per client line, on the peer's thread.
  using Script = std::function<void(AcpPipePeer& peer, const json::Value& message)>;

  explicit AcpPipePeer(Script script = {}) : script_(std::move(script)) {
    int to_agent[2];
    int from_agent[2];
    int errors[2];
    if (::pipe2(to_agent, O_CLOEXEC) != 0 || ::pipe2(from_agent, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
      std::abort();
    }
    client_streams_.stdin_fd = fs::UniqueFd(to_agent[1]);
    peer_in_ = fs::UniqueFd(to_agent[0]);
    client_streams_.stdout_fd = fs::UniqueFd(from_agent[0]);
    peer_out_ = fs::UniqueFd(from_agent[1]);
    client_streams_.stderr_fd = fs::UniqueFd(errors[0]);
    peer_err_ = fs::UniqueFd(errors[1]);
    stop_ = fs::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    reader_ = std::thread([this] { read_loop(); });
  }

  ~AcpPipePeer() {
    close_output();
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
  }

  AcpPipePeer(const AcpPipePeer&) = delete;
  AcpPipePeer& operator=(const AcpPipePeer&) = delete;

  // The client's ends; taken once.
  agents::acp::AcpConnectionStreams take_client_streams() { return std::move(client_streams_); }

  void send(std::string_view line) {
    std::lock_guard lock(write_mutex_);
    if (peer_out_) (void)write_all(peer_out_.get(), line);
  }
  void send_stderr(std::string_view line) { (void)write_all(peer_err_.get(), line); }
  // The end of the agent's output (and stderr): what a dying agent does.
  void close_output() {
    std::lock_guard lock(write_mutex_);
    peer_out_.reset();
    peer_err_.reset();
  }

  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until at least `count` lines arrived; false after `limit`.
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
  }

 private:
  // Lines until the client closes its end or the peer is destroyed.
  void read_loop() {
    std::string buffer;
    char chunk[8192];
    for (;;) {
      pollfd fds[2] = {{peer_in_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const auto got = ::read(peer_in_.get(), chunk, sizeof chunk);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(got));
      for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        handle_line(line);
      }
    }
  }

  void handle_line(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    arrived_.notify_all();
    if (!script_) return;
    auto parsed = json::parse(line);
    if (parsed) script_(*this, *parsed);
  }

  Script script_;
  agents::acp::AcpConnectionStreams client_streams_;
  fs::UniqueFd peer_in_;
  fs::UniqueFd peer_out_;
  fs::UniqueFd peer_err_;
  fs::UniqueFd stop_;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace qz::testing
