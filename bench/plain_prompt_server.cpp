// The yardstick of the prompt benchmark: the least a loopback server can do
// to pass a prompt to an agent. One thread, blocking calls, plain libc: it
// binds 127.0.0.1 on a system-chosen port, writes the port to the file named
// in argv[1], starts the agent (`cat` into the FIFO named in argv[2], as the
// core's stand-in agent does) and then serves one kept-alive connection: for
// each request, one read (more only if the request came in pieces), the
// prompt taken out of the body, the agent's user line written to its
// standard input, and the answer `null` written back. It checks nothing and
// parses no more than it needs: what is left between this and the core's
// prompt is the core's own work.
//
// Given a database, a lock file and a session id as well (argv[3..5]), it
// also takes the system steps a prompt cannot do without, as the core takes
// them: it waits for the connection in epoll (a server of more than one
// connection must), holds the lock file (flock, and a stat of its path) for
// the hand-off, reads the session's row in the core's own statement on the
// core's own database, checks twice that the agent still runs (its pidfd),
// and looks at any further paths it was given (argv[6..]) as the enriched
// prompt's change checks look at the settings and documentation folders.
// What is left between that and the core is the core's own work above the
// steps.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bare_loopback_listener.hpp"
#include "sessions/store/prompt_snapshot.hpp"

namespace {

// Starts `cat > fifo` with a pipe on its standard input; the pipe's write end.
int start_agent(const char* fifo, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const std::string command = std::string("exec cat >") + fifo;
  pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  return fds[1];
}

// The length of the first whole request in `bytes`, or 0 while it is not all there.
std::size_t whole_request(std::string_view bytes) {
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return 0;
  std::size_t length = 0;
  constexpr std::string_view kLength = "Content-Length: ";
  if (const auto at = bytes.substr(0, head_end).find(kLength); at != std::string_view::npos) {
    length = std::strtoul(bytes.data() + at + kLength.size(), nullptr, 10);
  }
  const std::size_t total = head_end + 4 + length;
  return bytes.size() >= total ? total : 0;
}

// The text of "prompt" in a request body (nothing to unescape in the benchmark's prompts).
std::string_view prompt_of(std::string_view request) {
  constexpr std::string_view kKey = R"("prompt":")";
  const auto at = request.find(kKey);
  if (at == std::string_view::npos) return {};
  const auto start = at + kKey.size();
  return request.substr(start, request.find('"', start) - start);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// The steps every prompt takes on the system around the hand-off.
class PromptSteps {
 public:
  PromptSteps(const char* database, const char* lock_file, const char* session_id, std::vector<const char*> checked,
              pid_t agent, int client)
      : lock_path_(lock_file), session_id_(session_id), checked_(std::move(checked)) {
    if (::sqlite3_open_v2(database, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return;
    ::sqlite3_busy_timeout(db_, 5000);
    const auto sql = qz::sessions::kPromptSnapshotSql;
    if (::sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &read_,
                             nullptr) != SQLITE_OK) {
      return;
    }
    lock_ = ::open(lock_file, O_RDWR | O_CLOEXEC);
    agent_ = static_cast<int>(::syscall(SYS_pidfd_open, agent, 0));
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event readable{.events = EPOLLIN, .data = {.fd = client}};
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client, &readable) != 0) epoll_ = -1;
  }
  ~PromptSteps() {
    ::sqlite3_finalize(read_);
    ::sqlite3_close(db_);
  }
  PromptSteps(const PromptSteps&) = delete;
  PromptSteps& operator=(const PromptSteps&) = delete;
  [[nodiscard]] bool ready() const { return read_ != nullptr && lock_ >= 0 && agent_ >= 0 && epoll_ >= 0; }
  void wait_for_request() const {
    epoll_event event{};
    (void)::epoll_wait(epoll_, &event, 1, -1);
  }
  // Before the hand-off: the lock, the row, the agent.
  bool enter() const {
    struct stat identity{};
    if (::flock(lock_, LOCK_EX) != 0 || ::stat(lock_path_, &identity) != 0) return false;
    for (const char* path : checked_) (void)::stat(path, &identity);
    ::sqlite3_bind_text(read_, 1, session_id_, -1, SQLITE_STATIC);
    ::sqlite3_bind_int(read_, 2, 0);
    const bool read = ::sqlite3_step(read_) == SQLITE_ROW && ::sqlite3_column_int(read_, 2) == 1;
    ::sqlite3_reset(read_);
    return read && agent_running() && agent_running();
  }
  void leave() const { (void)::flock(lock_, LOCK_UN); }

 private:
  [[nodiscard]] bool agent_running() const {
    pollfd ended{.fd = agent_, .events = POLLIN, .revents = 0};
    return ::poll(&ended, 1, 0) == 0;
  }
  const char* lock_path_;
  const char* session_id_;
  std::vector<const char*> checked_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  int lock_ = -1;
  int agent_ = -1;
  int epoll_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int listener = qz::bench::listen_on_loopback(argv[1]);
  if (listener < 0) return 1;
  pid_t agent_pid = -1;
  const int agent = start_agent(argv[2], agent_pid);
  if (agent < 0) return 1;

  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  std::optional<PromptSteps> steps;
  if (argc >= 6) {
    steps.emplace(argv[3], argv[4], argv[5], std::vector<const char*>(argv + 6, argv + argc), agent_pid, client);
    if (!steps->ready()) return 1;
  }
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\nnull";
  std::string pending;
  std::string line;
  char chunk[8192];
  for (;;) {
    if (steps) steps->wait_for_request();
    const ssize_t got = ::read(client, chunk, sizeof(chunk));
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    while (const std::size_t size = whole_request(pending)) {
      line.assign(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":")");
      line.append(prompt_of(std::string_view(pending).substr(0, size)));
      line.append("\"}]}}\n");
      if (steps && !steps->enter()) return 1;
      const bool handed = write_all(agent, line);
      if (steps) steps->leave();
      if (!handed || !write_all(client, kAnswer)) return 1;
      pending.erase(0, size);
    }
  }
  ::close(agent);
  return 0;
}
