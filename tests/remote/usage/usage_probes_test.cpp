// The three probe conversations against a scripted channel: what each writes,
// which lines it skips, and how each way of ending is reported.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "remote/usage/claude_usage_probe.hpp"
#include "remote/usage/codex_usage_probe.hpp"
#include "remote/usage/grok_usage_probe.hpp"

namespace qz::remote {
namespace {

// Answers reads from a script; each write releases the lines queued for it.
class ScriptedChannel final : public ProbeChannel {
 public:
  // `answers[i]`: the lines readable after the i-th write; `end` how the
  // script ends once they run out.
  explicit ScriptedChannel(std::vector<std::vector<std::string>> answers, ProbeRead::Kind end = ProbeRead::Kind::kEnd)
      : answers_(std::move(answers)), end_(end) {}
  // Queued lines go out first. The scripted end comes back once the queue is empty, and again on
  // later reads, because reading changes nothing else. A read before the first write therefore
  // sees the end at once.
  ProbeRead read_line() override {
    // "Broken pipe" is the text the read-failure expectations below find after their prefix; the
    // other ends carry an empty text.
    if (ready_.empty()) return ProbeRead{end_, end_ == ProbeRead::Kind::kReadError ? "Broken pipe" : ""};
    std::string line = std::move(ready_.front());
    ready_.pop_front();
    return ProbeRead{ProbeRead::Kind::kLine, std::move(line)};
  }
  void write(std::string_view bytes) override {
    written.emplace_back(bytes);
    // A write beyond the script is still recorded but releases nothing, so the next read on an
    // empty queue meets the scripted end.
    if (writes_ < answers_.size()) {
      for (auto& line : answers_[writes_]) ready_.push_back(line);
    }
    // Counts calls, not lines. A probe that sends two lines in one write uses up one script entry,
    // so the script has to follow the way the probe groups its output.
    ++writes_;
  }
  std::vector<std::string> written;

 private:
  std::vector<std::vector<std::string>> answers_;
  // Lines left unread from an earlier write stay ahead of newly released ones, which lets a test
  // place stale lines before an answer.
  std::deque<std::string> ready_;
  std::size_t writes_ = 0;
  ProbeRead::Kind end_;
};

// The body is spliced in after request_id, so it must be bare members without braces. Id "a" with
// body "subtype":"success" gives a response object holding request_id "a" and subtype "success".
std::string claude_answer(const std::string& id, const std::string& body) {
  return R"({"type":"control_response","response":{"request_id":")" + id + "\"," + body + "}}";
}

// Folds the outcome into one string so that a table can compare it in one step. The timeout flag
// is looked at first, so a timeout shows as its marker whatever its message says, and an
// unexpected answer shows as a mismatch instead of a bad access to the error.
template <class T>
std::string failure(const ProbeResult<T>& result) {
  if (result.has_value()) return "<answered>";
  return result.error().timed_out ? "<timed out>" : result.error().message;
}

TEST(ClaudeUsageProbe, HandshakeThenQueryWithOtherLinesSkipped) {
  // The first write releases text that is not JSON, a line of another type, an answer to a foreign
  // id, and last the handshake answer with an error subtype and a trailing carriage return. After
  // the second write a "pending" answer comes before the successful one. The conversation still
  // ends with the one session limit.
  ScriptedChannel channel({{"not json", R"({"type":"system"})", claude_answer("other", R"("subtype":"success")"),
                            claude_answer("qz_usage_init", R"("subtype":"error","error":"x")") + "\r"},
                           {claude_answer("qz_usage_get", R"("subtype":"pending")"),
                            claude_answer("qz_usage_get",
                                          R"("subtype":"success","response":{"rate_limits":{"limits":[{"kind":"session"}]}})")}});
  auto outcome = probe_claude_usage(channel);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<GetUsageRateLimits>(*outcome));
  EXPECT_EQ(std::get<GetUsageRateLimits>(*outcome).limits.size(), 1U);
  // Exactly two requests go out, each ended by a newline. The texts below are compared byte for
  // byte, so the order of the JSON members counts too.
  ASSERT_EQ(channel.written.size(), 2U);
  EXPECT_EQ(channel.written[0],
            R"({"type":"control_request","request_id":"qz_usage_init","request":{"subtype":"initialize"}})"
            "\n");
  EXPECT_EQ(channel.written[1],
            R"({"type":"control_request","request_id":"qz_usage_get","request":{"subtype":"get_usage"}})"
            "\n");
}

TEST(ClaudeUsageProbe, EachEndIsReportedByItsText) {
  const std::string init = claude_answer("qz_usage_init", R"("subtype":"success")");
  struct Case {
    std::vector<std::vector<std::string>> script;
    ProbeRead::Kind end;
    std::string expected;
  };
  // The script's length decides where the conversation stops. With no entries the handshake goes
  // unanswered; with one entry the handshake passes and the usage request meets the end. An error
  // answer without text leaves the message ending after the colon and space, and the capitalised
  // "Unsupported" wording stays an ordinary failure.
  const std::vector<Case> cases = {
      {{}, ProbeRead::Kind::kEnd, "Claude CLI closed its stream during the usage handshake"},
      {{{init}}, ProbeRead::Kind::kEnd, "Claude CLI closed its stream before answering the usage request"},
      {{{init}}, ProbeRead::Kind::kReadError, "Failed reading usage probe output: Broken pipe"},
      {{{init}}, ProbeRead::Kind::kTimedOut, "<timed out>"},
      {{{init}, {claude_answer("qz_usage_get", R"("subtype":"error")")}}, ProbeRead::Kind::kEnd, "get_usage failed: "},
      {{{init}, {claude_answer("qz_usage_get", R"("subtype":"error","error":"Unsupported Control Request Subtype")")}},
       ProbeRead::Kind::kEnd,
       "get_usage failed: Unsupported Control Request Subtype"},
      {{{init}, {claude_answer("qz_usage_get", R"("subtype":"success","response":{"rate_limits":{"limits":7}})")}},
       ProbeRead::Kind::kEnd,
       "Unrecognized get_usage payload: invalid type: integer `7`, expected a sequence"},
  };
  for (const Case& c : cases) {
    // A fresh channel per case, since the queue and the write counter are used up by a
    // conversation.
    ScriptedChannel channel(c.script, c.end);
    EXPECT_EQ(failure(probe_claude_usage(channel)), c.expected);
  }
}

TEST(ClaudeUsageProbe, UnsupportedAndEmptyAnswers) {
  const std::string init = claude_answer("qz_usage_init", R"("subtype":"success")");
  // The lower-case wording inside a longer error text turns the error into a successful outcome of
  // the other alternative, so callers can tell an unsupported request from a failed one.
  ScriptedChannel unsupported(
      {{init}, {claude_answer("qz_usage_get", R"("subtype":"error","error":"Error: Unsupported control request subtype: get_usage")")}});
  auto outcome = probe_claude_usage(unsupported);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<ClaudeUsageUnsupported>(*outcome));

  // A success without a response, or with null rate limits, counts as an answer with nothing in
  // it. That differs from limits of the wrong type, which the table above expects as an
  // unrecognized payload.
  for (const char* body : {R"("subtype":"success")", R"("subtype":"success","response":{"rate_limits":null})"}) {
    ScriptedChannel empty({{init}, {claude_answer("qz_usage_get", body)}});
    auto answered = probe_claude_usage(empty);
    ASSERT_TRUE(answered.has_value()) << body;
    const auto& limits = std::get<GetUsageRateLimits>(*answered);
    EXPECT_TRUE(limits.limits.empty());
    EXPECT_FALSE(limits.five_hour.has_value());
  }
}

TEST(ClaudeUsageProbe, WakeTurnCollectsUntilTheResultLine) {
  ScriptedChannel channel({}, ProbeRead::Kind::kEnd);
  // Of these five lines one yields an item. The event without info and the one whose info is a
  // number are passed over without failing the call, and the result line ends collecting before
  // the last event.
  ScriptedChannel stream({{R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":5,"x":1,"a":2}})",
                           R"({"type":"rate_limit_event"})", R"({"type":"rate_limit_event","rate_limit_info":3})",
                           R"({"type":"result"})", R"({"type":"rate_limit_event","rate_limit_info":{}})"}});
  stream.write("");  // releases the scripted output
  auto items = collect_rate_limit_events(stream);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1U);
  EXPECT_EQ((*items)[0].resets_at, 5.0);
  // "x" stands before "a" in the input, so a container that sorted its keys would fail the check
  // that follows.
  ASSERT_EQ((*items)[0].extra.size(), 2U);
  EXPECT_EQ((*items)[0].extra.begin()->first, "x");  // unknown keys keep their order
  // A stream that ends before any result line gives an empty list, not an error.
  auto none = collect_rate_limit_events(channel);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(CodexUsageProbe, InitializeThenTheRateLimitsRead) {
  // Near misses surround the real answers: a notification, an id that is the string "1", a
  // fractional id, and a repeated answer to request 1 after the second write. The probe must still
  // arrive at the answer to request 2.
  ScriptedChannel channel({{R"({"method":"note"})", R"({"id":"1","result":{}})", R"({"id":1.5})", R"({"id":1,"result":{}})"},
                           {R"({"id":1,"result":{}})", R"({"id":2,"result":{"rateLimits":{"limitId":"x"}}})"}});
  auto response = probe_codex_usage(channel);
  ASSERT_TRUE(response.has_value());
  // Two levels: the outer one says the conversation worked, the inner one whether the result was
  // something other than null.
  ASSERT_TRUE(response->has_value());
  EXPECT_EQ((*response)->rate_limits->limit_id, "x");
  ASSERT_EQ(channel.written.size(), 2U);
  EXPECT_EQ(channel.written[0],
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"quillarbor","title":"Quillarbor","version":"1.35.0"}}})"
            "\n");
  // The notification and the read request share one write, which is why the script needs just two
  // entries.
  EXPECT_EQ(channel.written[1],
            "{\"method\":\"initialized\"}\n{\"id\":2,\"method\":\"account/rateLimits/read\",\"params\":null}\n");

  struct Case {
    std::vector<std::vector<std::string>> script;
    std::string expected;
  };
  // An error member wins over a result beside it, and its mere presence counts, even as null. For
  // the handshake a bare id 1 is enough. The array payload fails on its first element, so the
  // message names the integer 1 and not the array.
  const std::vector<Case> cases = {
      {{}, "Codex app-server closed its stream during initialize"},
      {{{R"({"id":1,"result":{},"error":{"code":1}})"}}, R"(Codex initialize failed: {"code":1})"},
      {{{R"({"id":1,"result":{}})"}}, "Codex app-server closed its stream before answering the rate-limits request"},
      {{{R"({"id":1})"}, {R"({"id":2,"error":null})"}}, "Codex rate-limits read failed: null"},
      {{{R"({"id":1})"}, {R"({"id":2,"result":[1,2,3]})"}},
       "Unrecognized Codex rate-limits payload: invalid type: integer `1`, expected struct CodexRateLimitSnapshot"},
  };
  for (const Case& c : cases) {
    ScriptedChannel failing(c.script);
    EXPECT_EQ(failure(probe_codex_usage(failing)), c.expected);
  }
  // A null result is a valid reply without data, so it must not end up as a failure.
  ScriptedChannel null_result({{R"({"id":1})"}, {R"({"id":2,"result":null})"}});
  auto nothing = probe_codex_usage(null_result);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
}

TEST(GrokUsageProbe, InitializeThenTheBillingRequest) {
  ScriptedChannel channel({{R"({"jsonrpc":"2.0","method":"session/update"})", R"({"id":1,"result":{}})"},
                           {R"({"id":2,"result":{"config":{"creditUsagePercent":12}}})"}});
  auto reply = probe_grok_usage(channel);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)->config->credit_usage_percent, 12.0);
  EXPECT_EQ(channel.written[0],
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":)"
            R"({"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":)"
            R"({"name":"quillarbor","title":"Quillarbor","version":"1.35.0"}}})"
            "\n");
  // As with Codex, the error wins over the result. It is printed as JSON, so a string error keeps
  // its quotes.
  ScriptedChannel both({{R"({"id":1,"result":{},"error":"no"})"}});
  EXPECT_EQ(failure(probe_grok_usage(both)), R"(Grok initialize failed: "no")");
  ScriptedChannel closed({{R"({"id":1,"result":{}})"}});
  EXPECT_EQ(failure(probe_grok_usage(closed)), "Grok Build closed its stream before answering the billing request");
  // A read failure during the handshake keeps its own message and is not reported as a closed
  // stream.
  ScriptedChannel read_error({}, ProbeRead::Kind::kReadError);
  EXPECT_EQ(failure(probe_grok_usage(read_error)), "Failed reading Grok usage probe output: Broken pipe");
}

}  // namespace
}  // namespace qz::remote
