/*
 * Reads forty pipes at once through AsyncLineReader coroutines and gathers the thread ids on which
 * their reads resumed. A blocked helper thread per pipe waits for its coroutine, which merges its
 * ids into one shared set under the mutex. The main thread writes to the pipes, closes them so
 * that the read loops end, and joins the helpers before it looks at the set without the lock.
 */
#include "agents/rpc/pipe_io_threads.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agents/rpc/async_line_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace qz::agents::rpc {
namespace {

// However many processes read their pipes, their tasks share at most four
// threads, and each process's reads stay on the thread of its loop.
TEST(PipeIoThreadsTest, ManyReadersShareAFewThreads) {
  constexpr int kReaders = 40;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  bool each_on_one_thread = true;
  std::vector<int> write_ends;
  std::vector<std::thread> waiting;
  for (int i = 0; i < kReaders; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    write_ends.push_back(fds[1]);
    waiting.emplace_back([&, fd = fds[0]] {
      auto executor = next_pipe_io_executor();
      // The coroutine lambda captures nothing: parameters live in the coroutine frame, while
      // captures would live in the temporary lambda object.
      testing::block_on(executor, [](int fd, std::mutex& mutex, std::set<std::thread::id>& threads,
                                     bool& each_on_one_thread) -> boost::asio::awaitable<void> {
        AsyncLineReader reader(co_await boost::asio::this_coro::executor, fs::UniqueFd(fd), stdout_line_rules());
        std::set<std::thread::id> mine;
        while (co_await reader.read()) {
          while (reader.next_line()) {
          }
          mine.insert(std::this_thread::get_id());
        }
        std::lock_guard lock(mutex);
        threads.insert(mine.begin(), mine.end());
        // An empty set fails too, so a reader that never got a line is noticed.
        if (mine.size() != 1) each_on_one_thread = false;
      }(fd, mutex, threads, each_on_one_thread));
    });
  }
  for (const int fd : write_ends) ASSERT_EQ(::write(fd, "a\nb\n", 4), 4);
  for (const int fd : write_ends) ASSERT_EQ(::write(fd, "c\n", 2), 2);
  for (const int fd : write_ends) ::close(fd);
  for (auto& thread : waiting) thread.join();
  EXPECT_TRUE(each_on_one_thread);
  EXPECT_GE(threads.size(), 1U);
  EXPECT_LE(threads.size(), 4U);
}

}  // namespace
}  // namespace qz::agents::rpc
