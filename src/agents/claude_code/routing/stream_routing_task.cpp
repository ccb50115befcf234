#include "agents/claude_code/routing/stream_routing_task.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>
#include <vector>

#include "agents/rpc/async_line_reader.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::agents::claude_code {

boost::asio::awaitable<void> route_stream_output(fs::UniqueFd stdout_fd, StreamParser parser, MessageRouter router,
                                                 StreamEventScreen screen, std::size_t max_line_bytes) {
  auto rules = rpc::stdout_line_rules();
  rules.max_line_bytes = max_line_bytes;
  // A line that is not UTF-8 is the parser's to skip: reading goes on (the
  // CLI would block on a full pipe otherwise).
  rules.end_at_malformed_utf8 = false;
  rpc::AsyncLineReader reader(co_await boost::asio::this_coro::executor, std::move(stdout_fd), rules);
  std::vector<RawStreamEvent> batch;
  const auto route_batch = [&] {
    if (!batch.empty()) route_stream_events(router, batch);
  };
  while (co_await reader.read()) {
    while (auto line = reader.next_line()) {
      if (line->too_long) {
        // Its diagnostic goes straight out: what came before it goes first.
        route_batch();
        parser.handle_over_long_line(max_line_bytes);
        continue;
      }
      auto event = parser.handle_line(line->text);
      if (!event) continue;
      if (screen.applies && screen.applies(*event)) {
        route_batch();
        // The job holds its own copies: it may outlive this frame when the
        // runtime stops meanwhile.
        auto job = [check = screen.screen, screened = *event] { check(screened); };
        auto done = co_await rt::run_blocking(std::move(job));
        if (!done) {
          QZ_LOG_WARN(kRouterTarget, "Message router: screening an event failed for session {}: {}",
                      router.context().session_id, done.error().display());
        }
      }
      batch.push_back(std::move(*event));
    }
    route_batch();
  }
  if (reader.end() == rpc::LineEnd::kReadError) {
    QZ_LOG_WARN(kRouterTarget, "Stream parser: read error: {}", reader.read_error());
  }
  QZ_LOG_DEBUG(kRouterTarget, "Message router: output ended for session {}", router.context().session_id);
}

}  // namespace qz::agents::claude_code
