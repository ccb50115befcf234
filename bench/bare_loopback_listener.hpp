#pragma once
// The listening side of the benchmarks' bare libc servers: a socket on
// 127.0.0.1 at a system-chosen port, the port written to a file for the
// benchmark to find. Plain libc, so that the servers link nothing of ours.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace qz::bench {

// The listening socket, its port written to `port_file` ("<port>\n"); -1 on failure.
inline int listen_on_loopback(const char* port_file) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  std::FILE* out = std::fopen(port_file, "w");
  if (out == nullptr) return -1;
  std::fprintf(out, "%d\n", ntohs(address.sin_port));
  std::fclose(out);
  return listener;
}

}  // namespace qz::bench
