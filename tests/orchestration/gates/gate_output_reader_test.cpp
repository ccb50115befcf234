#include "orchestration/gates/gate_output_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

#include "core/write_all.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

// Bytes that differ from position to position, so a wrong cut shows.
std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

Result<std::string, IoError> read_all(fs::UniqueFd pipe) {
  std::optional<Result<std::string, IoError>> result;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { result = co_await read_gate_output_capped(std::move(pipe)); },
      boost::asio::detached);
  io.run();
  return std::move(*result);
}

// A writer thread on a real pipe: it can only finish if the reader drains
// the pipe to its end.
Result<std::string, IoError> read_from_writer(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  fs::UniqueFd read_end(fds[0]);
  std::thread writer([write_end = fds[1], &bytes] {
    EXPECT_TRUE(write_all(write_end, bytes).has_value());
    ::close(write_end);
  });
  auto result = read_all(std::move(read_end));
  writer.join();
  return result;
}

// Catches an off-by-one at the cap, a marker added to output that fits, a
// cut that keeps the wrong bytes, and a reader that stops at the cap.
TEST(GateOutputReader, KeepsAtMostTwoMebibytesWithTheMarker) {
  const std::string cut_form =
      patterned_bytes(2'097'103) + "\n...[output truncated by Quillarbor command gate]";
  ASSERT_EQ(cut_form.size(), 2'097'152U);
  struct Case {
    std::size_t written;
    std::string expected;
  };
  const Case cases[] = {
      {0, ""},
      {10, patterned_bytes(10)},
      {2'097'152, patterned_bytes(2'097'152)},
      {2'097'153, cut_form},
      {25'000'000, cut_form},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto result = read_from_writer(patterned_bytes(c.written));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->size(), c.expected.size());
    EXPECT_TRUE(*result == c.expected);
  }
}

// Catches a failure of the descriptor reported as empty output.
TEST(GateOutputReader, UnreadableDescriptorIsAnError) {
  qz::testing::ScopedTempDir dir;
  fs::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.is_valid());
  auto result = read_all(std::move(folder));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace qz::orchestration
