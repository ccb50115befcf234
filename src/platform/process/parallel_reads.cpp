#include "platform/process/parallel_reads.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace qz::process {
namespace {

// Below this many items per thread, starting a thread costs about what it
// saves.
constexpr std::size_t kItemsPerThread = 48;
constexpr std::size_t kMaxThreads = 8;
// Items are handed out a few at a time: /proc reads vary in cost (a process
// with many open files), so fixed shares would leave threads idle.
constexpr std::size_t kBatch = 8;

std::size_t thread_count(std::size_t count) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(count / kItemsPerThread, 1, std::min(kMaxThreads, cores));
}

}  // namespace

void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& read) {
  const std::size_t threads = thread_count(count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) read(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t start = next.fetch_add(kBatch); start < count; start = next.fetch_add(kBatch)) {
      const std::size_t end = std::min(count, start + kBatch);
      for (std::size_t i = start; i < end; ++i) read(i);
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    // Out of threads: those started so far and this one share the rest.
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

}  // namespace qz::process
