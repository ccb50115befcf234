/*
 * Builds JSON notification lines by plain string concatenation: recorded_mix writes the thread's
 * start, then has add_turn append one whole turn after another, wrapping each payload in `line`
 * and, where it belongs to a turn, in `scoped`. Nothing is escaped on the way, so every argument
 * must already be valid inside JSON. No clock or random value goes in, so each call returns the
 * same 405 lines: one start and 101 for each of four turns.
 */
#pragma once
// The Codex app-server corpus the Codex benchmarks share: a recorded-style
// mix of notification lines (mostly text, reasoning and command-output
// deltas, then items starting and completing, a two-file edit, usage, rate
// limits and the turn's end), without line feeds.

#include <string>
#include <vector>

namespace codex_corpus {

// The single thread id of the corpus; thread/started announces it and the turns' lines repeat it,
// so they all belong to one thread.
inline constexpr const char* kThread = "0199a213-81c0-7800-8aa1-bbab2a035a53";

// `params` must be a complete JSON value, since it is pasted in unquoted: `line("a", "{}")` gives
// `{"method":"a","params":{}}`. There is no id member, which is what makes it a notification.
inline std::string line(const std::string& method, const std::string& params) {
  return R"({"method":")" + method + R"(","params":)" + params + "}";
}

// `rest` is one or more members without their outer braces; an empty one would leave a trailing
// comma and break the JSON.
inline std::string scoped(const std::string& turn, const std::string& rest) {
  return std::string(R"({"threadId":")") + kThread + R"(","turnId":")" + turn + "\"," + rest + "}";
}

// One turn of a session, as the app-server writes it.
inline void add_turn(std::vector<std::string>& lines, int turn_number) {
  const std::string turn = std::to_string(turn_number);
  // Each item's started, delta and completed lines share one of these ids, and the turn number
  // keeps them apart across turns: turn 2 has rs_2, call_2, call_f2 and msg_2.
  const std::string r = "rs_" + turn;
  const std::string c = "call_" + turn;
  const std::string f = "call_f" + turn;
  const std::string m = "msg_" + turn;
  // Carries the turn as a nested object with its own id, not as a turnId member, so it does not go
  // through `scoped`.
  lines.push_back(line("turn/started", std::string(R"({"threadId":")") + kThread + R"(","turn":{"id":")" + turn +
                                           R"(","items":[],"status":"inProgress","error":null}})"));
  lines.push_back(line("item/started", scoped(turn, R"("item":{"type":"reasoning","id":")" + r + R"(","summary":[],"content":[]})")));
  for (int i = 0; i < 20; ++i) {
    lines.push_back(line("item/reasoning/summaryTextDelta",
                         scoped(turn, R"("itemId":")" + r + R"(","delta":" weighing the parser change )" + std::to_string(i) +
                                          R"(","summaryIndex":0)")));
  }
  lines.push_back(line("item/completed", scoped(turn, R"("item":{"type":"reasoning","id":")" + r +
                                                          R"(","summary":["**Planning the rename** and the tests"],"content":[]})")));
  lines.push_back(line("item/started", scoped(turn, R"("item":{"type":"commandExecution","id":")" + c +
                                                        R"(","command":"/bin/bash -lc 'rg -n parse_row src'","cwd":"/home/dev/projects/app","processId":null,"status":"inProgress","commandActions":[],"aggregatedOutput":null,"exitCode":null,"durationMs":null})")));
  for (int i = 0; i < 15; ++i) {
    // Inside the raw string `\n` stays a backslash and an n, the JSON escape, so the line itself
    // holds no line feed.
    lines.push_back(line("item/commandExecution/outputDelta",
                         scoped(turn, R"("itemId":")" + c + R"(","delta":"src/rows/module_)" + std::to_string(i) +
                                          R"(.rs:12:fn parse_row(line: &str) -> Row {\n")")));
  }
  // With aggregatedOutput null, the command's output exists only in the 15 deltas before this
  // line.
  lines.push_back(line("item/completed", scoped(turn, R"("item":{"type":"commandExecution","id":")" + c +
                                                          R"(","command":"/bin/bash -lc 'rg -n parse_row src'","cwd":"/home/dev/projects/app","status":"completed","aggregatedOutput":null,"exitCode":0,"durationMs":38})")));
  lines.push_back(line("item/started", scoped(turn, R"("item":{"type":"fileChange","id":")" + f +
                                                        R"(","changes":[{"path":"/home/dev/projects/app/src/rows.rs","kind":{"type":"update","move_path":null},"diff":"@@ -12 +12 @@\n-fn parse_row(\n+fn read_row(\n"},{"path":"/home/dev/projects/app/src/main.rs","kind":{"type":"update","move_path":null},"diff":"@@ -40 +40 @@\n-    parse_row(&line)\n+    read_row(&line)\n"}],"status":"inProgress"})")));
  // The changes are empty here; both diffs travel in the started line above.
  lines.push_back(line("item/completed", scoped(turn, R"("item":{"type":"fileChange","id":")" + f + R"(","changes":[],"status":"completed"})")));
  lines.push_back(line("item/started", scoped(turn, R"("item":{"type":"agentMessage","id":")" + m + R"(","text":""})")));
  const char* pieces[] = {"Renamed ", "`parse_row` ", "to ", "`read_row` ", "in both ", "files; ", "all 12 ", "tests ", "pass. "};
  // Six rounds of nine pieces give 54 text deltas, over half of the turn's 101 lines.
  for (int round = 0; round < 6; ++round) {
    for (const char* piece : pieces) {
      lines.push_back(line("item/agentMessage/delta",
                           scoped(turn, R"("itemId":")" + m + R"(","delta":")" + piece + "\"")));
    }
  }
  lines.push_back(line("item/completed", scoped(turn, R"("item":{"type":"agentMessage","id":")" + m +
                                                          R"(","text":"Renamed `parse_row` to `read_row`; all 12 tests pass."})")));
  // The figures add up as input plus output: 23110 + 1763 = 24873 in total and 8950 + 452 = 9402
  // for the last. They are the same in every turn.
  lines.push_back(line("thread/tokenUsage/updated",
                       scoped(turn, R"("tokenUsage":{"total":{"totalTokens":24873,"inputTokens":23110,"cachedInputTokens":19840,"outputTokens":1763,"reasoningOutputTokens":512},"last":{"totalTokens":9402,"inputTokens":8950,"cachedInputTokens":8704,"outputTokens":452,"reasoningOutputTokens":128},"modelContextWindow":258400})")));
  // Belongs to the account, so it names no thread or turn. The primary percentage moves with the
  // turn, from 41 in turn 1 to 44 in turn 4.
  lines.push_back(line("account/rateLimits/updated",
                       R"({"rateLimits":{"limitId":"codex","limitName":null,"primary":{"usedPercent":)" + std::to_string(40 + turn_number) +
                           R"(,"windowDurationMins":300,"resetsAt":1766048400},"secondary":{"usedPercent":21,"windowDurationMins":10080,"resetsAt":1766512800},"credits":{"hasCredits":false,"unlimited":false,"balance":"0"},"planType":"plus"}})"));
  lines.push_back(line("turn/completed", std::string(R"({"threadId":")") + kThread + R"(","turn":{"id":")" + turn +
                                             R"(","items":[],"status":"completed","error":null}})"));
}

// A session start and four turns.
inline std::vector<std::string> recorded_mix() {
  std::vector<std::string> lines;
  lines.push_back(line("thread/started", std::string(R"({"thread":{"id":")") + kThread +
                                             R"(","preview":"","modelProvider":"openai","cwd":"/home/dev/projects/app","cliVersion":"0.177.0","turns":[]}})"));
  for (int turn = 1; turn <= 4; ++turn) add_turn(lines, turn);
  return lines;
}

}  // namespace codex_corpus
