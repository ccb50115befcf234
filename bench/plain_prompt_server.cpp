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
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "bare_loopback_listener.hpp"

namespace {

// Starts `cat > fifo` with a pipe on its standard input; the pipe's write end.
int start_agent(const char* fifo) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const std::string command = std::string("exec cat >") + fifo;
  if (::fork() == 0) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int listener = qz::bench::listen_on_loopback(argv[1]);
  if (listener < 0) return 1;
  const int agent = start_agent(argv[2]);
  if (agent < 0) return 1;

  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\nnull";
  std::string pending;
  std::string line;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(client, chunk, sizeof(chunk));
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    while (const std::size_t size = whole_request(pending)) {
      line.assign(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":")");
      line.append(prompt_of(std::string_view(pending).substr(0, size)));
      line.append("\"}]}}\n");
      if (!write_all(agent, line) || !write_all(client, kAnswer)) return 1;
      pending.erase(0, size);
    }
  }
  ::close(agent);
  return 0;
}
