/*
 * Checks the plain data side of the dev server record: the session id derived from a project path,
 * the JSON form of the record, and the splitting of a dev command into program and arguments.
 */
#include "preview/dev_server_record.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"

namespace qz::preview {
namespace {

TEST(DevServerRecordTest, SessionIdIsAStableHashOfThePathBytes) {
  // The literal pins the hash itself, so a changed algorithm fails here even if it is still
  // consistent.
  EXPECT_EQ(dev_server_session_id("/home/u/app"), "devserver-9f012a22");
  EXPECT_EQ(dev_server_session_id("/home/u/app"), dev_server_session_id("/home/u/app"));
  EXPECT_NE(dev_server_session_id("/home/u/app"), dev_server_session_id("/home/u/app/"));
  EXPECT_NE(dev_server_session_id("/home/u/app"), dev_server_session_id("/home/u/App"));
  // Even an empty path gives eight characters after the prefix.
  EXPECT_EQ(dev_server_session_id("").size(), std::string("devserver-").size() + 8);
}

TEST(DevServerRecordTest, WritesEveryKeyInOrderWithAbsentOnesNull) {
  // Port, url and status are left at their defaults, so a new record reads as scanning.
  DevServerInfo info{.terminal_id = "t1", .synthetic_session_id = "devserver-1"};
  EXPECT_EQ(json::encode_text(info),
            R"({"terminalId":"t1","syntheticSessionId":"devserver-1","port":null,"url":null,"status":"scanning"})");
  info.port = 5173;
  info.url = "http://localhost:5173";
  info.status = DevServerStatus::kDetected;
  EXPECT_EQ(json::encode_text(info), R"({"terminalId":"t1","syntheticSessionId":"devserver-1","port":5173,)"
                                     R"("url":"http://localhost:5173","status":"detected"})");
  for (auto [status, text] : {std::pair{DevServerStatus::kStarting, "\"starting\""},
                              {DevServerStatus::kProbing, "\"probing\""},
                              {DevServerStatus::kFailed, "\"failed\""}}) {
    EXPECT_EQ(json::encode_text(status), text);
  }
  // The debug name is capitalised, unlike the JSON text.
  EXPECT_EQ(debug_name(DevServerStatus::kFailed), "Failed");
}

TEST(DevServerRecordTest, SplitsTheDevCommandHonouringQuotes) {
  // A missing or blank command, Unicode spaces included, falls back to npm run dev. Quotes keep
  // empty arguments, an unclosed quote runs to the end, and $HOME is not expanded.
  struct Case {
    std::optional<std::string> command;
    DevCommand expected;
  } cases[] = {
      {std::nullopt, {"npm", {"run", "dev"}}},
      {"", {"npm", {"run", "dev"}}},
      {" \t\u3000 ", {"npm", {"run", "dev"}}},
      {"  pnpm   dev \u00a0 --host  ", {"pnpm", {"dev", "--host"}}},
      {R"(node "my server.js" --title='a "b"')", {"node", {"my server.js", R"(--title=a "b")"}}},
      {R"(echo "" $HOME 'x)", {"echo", {"", "$HOME", "x"}}},
      {"python3 -m http.server", {"python3", {"-m", "http.server"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.value_or("<none>"));
    EXPECT_EQ(split_dev_command(c.command), c.expected);
  }
}

}  // namespace
}  // namespace qz::preview
