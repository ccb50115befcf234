/*
 * Checks that text sent back to a caller does not repeat its own long arguments in full.
 * LongArguments gathers the long texts of a payload, nested ones included; cut_echoes then
 * shortens the runs matching them in a rejection, and cut_failure_echoes does so only in the texts
 * of failures inside a resolved value. cutting_echoed_arguments puts this in front of a reply, so
 * the answer passes through it on its way to the caller.
 */
#include "ipc/echoed_arguments.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::ipc {
namespace {

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

Payload payload_of(const json::Object& members) { return json::Value(members); }

// Catches a command's own rejection sending a long argument back whole, and a
// cut that touches texts it need not.
TEST(LongArgumentsTest, CutsEveryRunThatFollowsALongArgument) {
  const std::string id = repeated("Q", 1 << 20);
  const std::string wide = repeated("é", 400);  // 800 bytes, 400 characters
  // What a cut leaves: the first 300 characters and an ellipsis.
  const std::string head = repeated("Q", 300) + "…";
  // The path sits in an object inside an array and carries spaces on both sides, so both the
  // search through the payload and the trimming are exercised.
  const LongArguments arguments(payload_of({{"sessionId", json::Value(id)},
                                            {"nested", json::Value(json::Array{json::Value(json::Object{
                                                           {"path", json::Value("  " + wide + "  ")}})})},
                                            {"short", json::Value("abc")}}));
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // In UTF-8 é is C3 A9 and è is C3 A8. After 700 bytes of é the text still matches the argument
  // for the first byte of è, so the run is 701 bytes long; the cut has to give that byte back or è
  // would be broken. The echo cut already matches for exactly 300 characters, which is not over
  // the limit, so it gains no second ellipsis.
  const Case cases[] = {
      {"the whole argument", "Session not found: " + id, "Session not found: " + head},
      {"quoted twice, inside other text", "a `" + id + "` b `" + id + "` c", "a `" + head + "` b `" + head + "` c"},
      {"a longer run holding it", "/projects/" + id + ".md is missing", "/projects/" + head + ".md is missing"},
      {"a run that leaves it after 500 characters", "x " + id.substr(0, 500) + "R tail", "x " + head + "R tail"},
      {"trimmed before it was named, cut between characters", "No folder " + wide + ".",
       "No folder " + repeated("é", 300) + "…."},
      {"a run that leaves it inside a character", "x " + wide.substr(0, 700) + "è", "x " + repeated("é", 300) + "…è"},
      {"an echo cut already", "invalid type: string \"" + head + "\"", "invalid type: string \"" + head + "\""},
      {"a short text", "Session not found: QQQ", "Session not found: QQQ"},
      {"a long text holding no argument", repeated("R", 5000), repeated("R", 5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(arguments.cut_echoes(c.text), c.expected);
  }
  // A rejection may be an object: its text members are cut, and the number passes through.
  const json::Value rejection(json::Object{{"message", json::Value("Bad id " + id)}, {"code", json::Value(3)}});
  EXPECT_EQ(json::to_string(arguments.cut_echoes(rejection)),
            json::to_string(json::Value(json::Object{{"message", json::Value("Bad id " + head)}, {"code", json::Value(3)}})));
}

// Catches a failure carried inside a resolved answer sending a long argument
// back whole, and a cut that reaches data the answer carries on purpose.
TEST(LongArgumentsTest, CutsTheTextsOfFailuresInsideAResolvedValue) {
  const std::string name = repeated("Q", 1 << 20);
  const std::string head = repeated("Q", 300) + "…";
  const LongArguments arguments(payload_of({{"provider", json::Value(name)}}));
  struct Case {
    const char* what;
    std::string resolved;
    std::string expected;
  };
  // Quotes and escapes a text as JSON so that it can be spliced into the raw literals below.
  const auto text = [](const std::string& value) { return json::to_string(json::Value(value)); };
  // A false ok or success marks the object as a failure, and then detail, message, error and
  // reason are cut. provider holds the same long text but stays whole, as do the texts beside a
  // true flag or no flag.
  const Case cases[] = {
      {"a failed key test", R"({"ok":false,"detail":)" + text("Unknown provider: " + name) + "}",
       R"({"ok":false,"detail":)" + text("Unknown provider: " + head) + "}"},
      {"failures inside a list", R"({"sources":[{"ok":true},{"success":false,"message":)" + text(name) +
                                     R"(,"error":)" + text("at " + name) + R"(,"reason":)" + text(name + "!") + "}]}",
       R"({"sources":[{"ok":true},{"success":false,"message":)" + text(head) + R"(,"error":)" + text("at " + head) +
           R"(,"reason":)" + text(head + "!") + "}]}"},
      {"a success's texts", R"({"ok":true,"detail":)" + text(name) + "}", R"({"ok":true,"detail":)" + text(name) + "}"},
      {"a failure's data", R"({"ok":false,"provider":)" + text(name) + "}",
       R"({"ok":false,"provider":)" + text(name) + "}"},
      {"a text beside no failure flag", R"({"message":)" + text(name) + "}", R"({"message":)" + text(name) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto resolved = json::parse(c.resolved);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(json::to_string(arguments.cut_failure_echoes(std::move(*resolved))), c.expected);
  }
}

TEST(LongArgumentsTest, OnlyRejectionsOfCallsWithLongArgumentsAreTouched) {
  const std::string id = repeated("Q", 1000);
  std::promise<CommandOutcome> seen;
  // The wrapper takes over the inner reply; the promise sees what comes out after cutting.
  const IpcReply reply = cutting_echoed_arguments(payload_of({{"sessionId", json::Value(id)}}),
                                                  IpcReply([&](CommandOutcome outcome) { seen.set_value(std::move(outcome)); }));
  reply.reject(json::Value("Session not found: " + id));
  EXPECT_TRUE(reply.is_answered());
  EXPECT_EQ(seen.get_future().get(),
            CommandOutcome(std::unexpect, json::Value("Session not found: " + repeated("Q", 300) + "…")));

  // A value answered whole: only rejections, and failures reported inside
  // a value, are cut.
  std::promise<CommandOutcome> answered;
  cutting_echoed_arguments(payload_of({{"text", json::Value(id)}}),
                           IpcReply([&](CommandOutcome outcome) { answered.set_value(std::move(outcome)); }))
      .resolve(json::Value(id));
  EXPECT_EQ(answered.get_future().get(), CommandOutcome(json::Value(id)));
  // 300 characters are still within the limit, so nothing is kept to search for; a bytes payload
  // holds no JSON texts at all.
  EXPECT_TRUE(LongArguments(payload_of({{"sessionId", json::Value(repeated("Q", 300))}})).empty());
  EXPECT_TRUE(LongArguments(Bytes(4096, 'Q')).empty());
}

}  // namespace
}  // namespace qz::ipc
