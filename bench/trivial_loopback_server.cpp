// The yardstick of the start-up benchmark: the least a loopback server can do
// between exec and its first answer. It binds 127.0.0.1 on a system-chosen
// port, writes the port to the file named in argv[1], answers one HTTP
// request with 200 and exits. Plain libc: no library beyond the C runtime.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%d\n", ntohs(address.sin_port));
  std::fclose(out);
  int client = ::accept(listener, nullptr, nullptr);
  char buffer[4096];
  (void)::read(client, buffer, sizeof(buffer));
  static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ntrue";
  (void)::write(client, kAnswer, sizeof(kAnswer) - 1);
  ::close(client);
  return 0;
}
