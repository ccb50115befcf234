// The yardstick of the start-up benchmark: the least a loopback server can do
// between exec and its first answer. It binds 127.0.0.1 on a system-chosen
// port, writes the port to the file named in argv[1], answers one HTTP
// request with 200 and exits. Plain libc: no library beyond the C runtime.
#include <sys/socket.h>
#include <unistd.h>

#include "bare_loopback_listener.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int listener = qz::bench::listen_on_loopback(argv[1]);
  if (listener < 0) return 1;
  int client = ::accept(listener, nullptr, nullptr);
  char buffer[4096];
  (void)::read(client, buffer, sizeof(buffer));
  static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ntrue";
  (void)::write(client, kAnswer, sizeof(kAnswer) - 1);
  ::close(client);
  return 0;
}
