#include "core/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qz {
namespace {

// Catches a buffer cut short: a pipe takes at most its capacity per write,
// so a large buffer arrives only if short writes are continued.
TEST(WriteAll, WholeBufferThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
  });
  const auto written = write_all(fds[1], sent);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(received, sent);
}

// A failing write is reported with the system's error, not taken as done.
TEST(WriteAll, FailureCarriesTheOsError) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto written = write_all(fd, "x");
  ::close(fd);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().os_code(), EBADF);
  EXPECT_EQ(written.error().display(), "Bad file descriptor (os error 9)");
  EXPECT_TRUE(write_all(fd, "").has_value());  // nothing to write: no call at all
}

}  // namespace
}  // namespace qz
