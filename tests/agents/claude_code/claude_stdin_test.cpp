/*
 * Checks the path of a line to the CLI's standard input: a message is encoded as one JSON line,
 * queued through the sender in the process handle, and taken out by the receiver that stands for
 * the writer. Control requests are queued at once, while a prompt first becomes a pending write
 * that is queued when run, subject to its deadline. The later tests cover the channel itself:
 * closing, order among several senders, and its release once both ends are gone.
 */
#include "agents/claude_code/claude_stdin.hpp"

#include "core/ids/ids.hpp"

#include <set>
#include <thread>

namespace qz::agents::claude_code {
namespace {

struct StdinFixture {
  StdinFixture() {
    // The pair is made here and split: the handle gets the sending end and the fixture keeps the
    // receiving end, so a test can read back what was queued.
    auto [sender, receiver] = make_stdin_line_channel();
    process = ClaudeProcessHandle{"s-1", std::move(sender)};
    lines.emplace(std::move(receiver));
  }
  std::optional<std::string> next() { return lines->try_receive(); }
  // Destroying the receiver is what closes the channel; afterwards next() must not be called,
  // since `lines` is empty.
  void writer_ends() { lines.reset(); }

  // A placeholder whose receiver is dropped at once, so its channel is already closed; the
  // constructor replaces it with a connected one.
  ClaudeProcessHandle process{"", make_stdin_line_channel().first};
  std::optional<StdinLineReceiver> lines;
};

bool is_request_id(const std::string& id) {
  // The length of 36 is the 4 characters of "req_" plus 32 lowercase hex digits, a UUID without
  // its hyphens. The search starts at index 4 to skip the prefix, whose letters are not all hex.
  return id.size() == 36 && id.starts_with("req_") &&
         id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

// The exact bytes the CLI reads, one line feed at the very end.
TEST(ClaudeStdinTest, LinesByteForByte) {
  using namespace claude_control_request;
  struct Case {
    ClaudeControlRequest request;
    std::string line;
  };
  const Case cases[] = {
      {Interrupt{}, R"({"type":"control_request","request_id":"req_1","request":{"subtype":"interrupt"}})"},
      {SetModel{"claude-opus-4"},
       R"({"type":"control_request","request_id":"req_1","request":{"subtype":"set_model","model":"claude-opus-4"}})"},
      {Initialize{}, R"({"type":"control_request","request_id":"req_1","request":{"subtype":"initialize"}})"},
      {SetPermissionMode{static_cast<ClaudePermissionMode>(4)},
       R"({"type":"control_request","request_id":"req_1","request":{"subtype":"set_permission_mode","mode":"dontAsk"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StdinFixture fixture;
    auto id = send_claude_stdin_message(fixture.process, "req_1", c.request);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "req_1");
    EXPECT_EQ(fixture.next(), c.line + "\n");
  }

  StdinFixture fixture;
  auto pending = write_claude_stdin_message(fixture.process, "say \"hi\"\\\n\tnow\x01", std::nullopt);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(fixture.next(), std::nullopt) << "a prompt is queued only when it runs";
  ASSERT_TRUE(std::move(*pending).run().has_value());
  EXPECT_EQ(fixture.next(),
            R"({"type":"user","message":{"role":"user","content":"say \"hi\"\\\n\tnow\u0001"}})" "\n");

  auto empty = write_claude_stdin_message(fixture.process, "", std::nullopt);
  ASSERT_TRUE(empty.has_value());
  // An empty prompt still makes a complete message. line() shows the text without queueing it.
  EXPECT_EQ(empty->line(), "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"\"}}\n");
}

// A deadline reached at queueing time refuses the line; one ahead lets it through.
TEST(ClaudeStdinTest, DeadlineCheckedWhenRun) {
  StdinFixture fixture;
  constexpr std::int64_t kNow = 1'700'000'000'000;
  auto due = write_claude_stdin_message(fixture.process, "late", kNow);
  ASSERT_TRUE(due.has_value());
  // The limit is inclusive: a deadline equal to the current time counts as elapsed. Passing kNow
  // in keeps the result independent of the real clock.
  auto refused = std::move(*due).run_at(kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Orchestration effect deadline elapsed before provider enqueue");
  EXPECT_EQ(fixture.next(), std::nullopt);

  auto ahead = write_claude_stdin_message(fixture.process, "on time", kNow + 1000);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_TRUE(std::move(*ahead).run_at(kNow).has_value());
  EXPECT_TRUE(fixture.next().has_value());

  // This call takes no current time, so the deadline of 1 lies far in the past by the system
  // clock. The error must keep its type, not just its text.
  const auto past = claude_send_prompt_with_deadline(fixture.process, "x", 1);
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(past.error().is<agent_error::OrchestrationEffectDeadlineExceeded>());
}

// Once the writer has ended every send fails as closed and nothing is queued.
TEST(ClaudeStdinTest, WriterEndedClosesTheChannel) {
  StdinFixture fixture;
  // Prepared while the channel is open and run after it has closed: preparing a write reserves
  // nothing, and the failure shows up at run().
  auto pending = write_claude_stdin_message(fixture.process, "queued before exit", std::nullopt);
  ASSERT_TRUE(pending.has_value());
  fixture.writer_ends();

  auto sent = send_claude_stdin_message(fixture.process, "req_2", claude_control_request::Interrupt{});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().display(), "Failed to send message: channel closed");

  auto run = std::move(*pending).run();
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().display(), "Failed to send message: channel closed");

  const auto prompt = claude_send_prompt(fixture.process, "hello");
  ASSERT_FALSE(prompt.has_value());
  // The claude_ calls put "Send failed: " in front of the channel's own message, which the
  // lower-level sends return as it is.
  EXPECT_EQ(prompt.error().display(), "Send failed: Failed to send message: channel closed");
  EXPECT_EQ(claude_interrupt(fixture.process).error().display(),
            "Send failed: Failed to send message: channel closed");
}

// New ids have the fixed shape, differ, and are seen before the line is queued.
TEST(ClaudeStdinTest, ControlRequestIds) {
  StdinFixture fixture;
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    // Starts as true so that a hook that is never called fails the test. The hook sets it to false
    // by finding the queue still empty.
    bool queued_before_hook = true;
    auto id = claude_send_control_request(fixture.process, claude_control_request::Initialize{},
                                          [&](const std::string&) { queued_before_hook = fixture.next().has_value(); });
    ASSERT_TRUE(id.has_value());
    EXPECT_FALSE(queued_before_hook);
    EXPECT_TRUE(is_request_id(*id)) << *id;
    EXPECT_NE(fixture.next()->find("\"request_id\":\"" + *id + "\""), std::string::npos);
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 2u);
  const std::string fresh = ids::new_request_id();
  // Index 16 is the 4-character prefix plus 12 hex digits, which makes it the 13th digit, where a
  // UUID keeps its version.
  EXPECT_EQ(fresh[4 + 12], '4') << "version 4 UUID";
}

// Lines from many threads arrive whole; one sender's lines keep their order.
TEST(ClaudeStdinTest, ConcurrentSendersAndBlockingReceive) {
  auto [sender, receiver] = make_stdin_line_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns a copy of the sender. The original is dropped below, so the channel closes
    // when the last thread has let go of its copy.
    threads.emplace_back([sender = sender, t] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender.send(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  { auto dropped = std::move(sender); }
  std::vector<int> last(4, -1);
  int received = 0;
  // Ends when the queue is drained and no sender is left; a sender still held here would leave
  // receive() waiting forever.
  while (auto line = receiver.receive()) {
    // "3:57" gives thread 3 and index 57. Reading one character for the thread works while there
    // are at most ten of them.
    const int t = std::stoi(line->substr(0, 1));
    const int i = std::stoi(line->substr(2));
    // Each thread's numbers must follow on without a gap, starting from -1 + 1 = 0; the order
    // between threads is left open.
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
    ++received;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, 400);
}

// The receiver that outlives every sender holds the channel's last reference
// (no closer is kept, so the memory goes too): closing it frees the channel,
// which must not happen under the channel's own lock. ThreadSanitizer reports
// the unlock of freed memory.
TEST(ClaudeStdinTest, ReceiverDroppedAfterItsSendersFreesTheChannel) {
  auto [sender, receiver] = make_stdin_line_channel();
  // Leaves a line in the queue, so that the release is also tried on a channel that is not empty.
  ASSERT_TRUE(sender.send("left unread"));
  { auto dropped = std::move(sender); }
  { auto dropped = std::move(receiver); }
}

}  // namespace
}  // namespace qz::agents::claude_code
