// A process whose end takes a while after SIGKILL: it fills the given number
// of MiB of memory, which the kernel must free before the process leaves the
// process table. Prints "ready" once the memory is filled, then waits.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t size = mib << 20;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  std::memset(memory, 1, size);
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) ::pause();
}
