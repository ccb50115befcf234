// Every command of the surface that takes a string argument, called through
// the bridge of a running core with each string value of its rows' arguments
// made 4 MiB long: a rejection may quote such a value, but only its first few
// hundred characters, so no rejection text comes near the argument's size;
// nor does the text of a failure that an answer carries ({"ok": false,
// "detail": …}); and the core lives through every call.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_calls/group_fixtures.hpp"
#include "command_calls/rows_file.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/command_list_fixture.hpp"
#include "support/sanitizer_build.hpp"

namespace qz::command_calls {
namespace {

using lib::testing::AppProcess;
using lib::testing::AppSandbox;

// 4 MiB; 1 MiB under a sanitizer, whose checks of every copy would take the
// run past its time limit (still a hundred times the largest rejection).
constexpr std::size_t kOversizedValueBytes = std::size_t{qz::testing::kSanitizerBuild ? 1 : 4} << 20;
constexpr std::size_t kLargestRejectionBytes = 10 * 1024;
// Under the bridge's body limit with room for the rest of the arguments.
constexpr std::size_t kMostOversizedValues = 14;

std::chrono::milliseconds oversized_scaled_seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000 * qz::testing::kSanitizerTimeScale));
}

bool oversized_still_running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Every ${name} of a row's arguments as 0: inside a string it is replaced
// with the rest of the string, elsewhere it stays valid JSON.
std::string without_variables(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto start = text.find("${", at);
    const auto end = start == std::string::npos ? std::string::npos : text.find('}', start);
    if (end == std::string::npos) break;
    out += text.substr(at, start - at) + "0";
    at = end + 1;
  }
  return out + text.substr(at);
}

// Every string value (not member name) of `value` made `oversized`; the
// number replaced.
std::size_t make_strings_oversized(json::Value& value, const std::string& oversized) {
  if (std::string* text = value.as_string()) {
    *text = oversized;
    return 1;
  }
  std::size_t count = 0;
  if (json::Array* items = value.as_array()) {
    for (auto& item : *items) count += make_strings_oversized(item, oversized);
  } else if (json::Object* members = value.as_object()) {
    for (auto& [key, member] : *members) count += make_strings_oversized(member, oversized);
  }
  return count;
}

// The first failure text of `value` (a "detail", "error", "message" or
// "reason" string, at any depth) longer than a rejection may be; none when
// there is none. Any such member counts, whatever flag stands beside it.
const std::string* oversized_failure_text(const json::Value& value) {
  if (const json::Array* items = value.as_array()) {
    for (const auto& item : *items) {
      if (const std::string* found = oversized_failure_text(item)) return found;
    }
  } else if (const json::Object* members = value.as_object()) {
    for (const auto& [key, member] : *members) {
      const std::string* text = member.as_string();
      if (text != nullptr && (key == "detail" || key == "error" || key == "message" || key == "reason") &&
          text->size() > kLargestRejectionBytes) {
        return text;
      }
      if (const std::string* found = oversized_failure_text(member)) return found;
    }
  }
  return nullptr;
}

struct OversizedCall {
  std::string command;
  std::string where;  // the row it comes from
  std::string args;   // the row's arguments, its variables as 0
  double limit_seconds = 30;
};

// The call's body, every string value oversized. Made for one call at a time:
// the bodies of the whole surface together would take gigabytes.
std::string oversized_body(const OversizedCall& call) {
  static const std::string oversized(kOversizedValueBytes, 'Q');
  auto args = json::parse(call.args);
  if (!args.has_value()) return call.args;
  make_strings_oversized(*args, oversized);
  return json::to_string(*args);
}

// Per command of the surface, the call made of the row of its own that holds
// the most string values (the first among equals), every one oversized.
std::vector<OversizedCall> oversized_calls() {
  std::map<std::string, std::pair<std::size_t, OversizedCall>> best;
  for (const auto& path : rows_files()) {
    const RowsFile file = read_rows_file(path);
    for (const Block& block : file.blocks) {
      if (block.command.empty() || !block.args) continue;
      std::string args_text = without_variables(*block.args);
      auto args = json::parse(args_text);
      if (!args.has_value() || !args->is_object()) continue;
      const std::size_t strings = make_strings_oversized(*args, "");
      if (strings == 0 || strings > kMostOversizedValues) continue;
      auto& [most, call] = best[block.command];
      if (strings <= most) continue;
      most = strings;
      call = {block.command, path.filename().string() + ":" + std::to_string(block.line), std::move(args_text),
              block.limit_seconds};
    }
  }
  std::vector<OversizedCall> calls;
  for (const auto& command : lib::testing::load_command_fixture()) {
    if (auto found = best.find(command.name); found != best.end()) calls.push_back(std::move(found->second.second));
  }
  return calls;
}

TEST(OversizedArguments, NoRejectionOrFailureTextQuotesAWholeArgument) {
  const std::vector<OversizedCall> calls = oversized_calls();
  // Most of the surface takes a string somewhere.
  ASSERT_GT(calls.size(), 300u);

  AppSandbox sandbox;
  std::map<std::string, std::string> variables;
  GroupContext group{sandbox, variables, sandbox.root() / "group"};
  prepare_group(group);
  auto core = std::make_unique<AppProcess>(sandbox, std::vector<std::string>{});
  auto bridge = core->wait_for_bridge(oversized_scaled_seconds(30));
  ASSERT_TRUE(bridge.has_value());

  std::size_t refused = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.where + " " + call.command);
    const int limit = static_cast<int>(oversized_scaled_seconds(call.limit_seconds).count() / 1000);
    qz::testing::TestHttpConnection connection(bridge->port, limit);
    const auto reply =
        connection.request(boost::beast::http::verb::post, "/ipc/" + call.command, oversized_body(call),
                           {{"Authorization", "Bearer " + bridge->token}, {"Content-Type", "application/json"}});
    if (!oversized_still_running(core->pid())) {
      ADD_FAILURE() << "the core died on this call:\n" << core->stderr_text();
      // The rest of the surface against a core of its own on the same folder.
      core->wait();
      core = std::make_unique<AppProcess>(sandbox, std::vector<std::string>{});
      bridge = core->wait_for_bridge(oversized_scaled_seconds(30));
      ASSERT_TRUE(bridge.has_value());
      continue;
    }
    if (reply.closed || reply.status == 0) {
      ADD_FAILURE() << "no answer within " << call.limit_seconds << " s";
      continue;
    }
    if (reply.status == 200) {
      auto answer = json::parse(reply.body);
      const std::string* failure = answer.has_value() ? oversized_failure_text(*answer) : nullptr;
      if (failure != nullptr) {
        ADD_FAILURE() << "answered with a failure text of " << failure->size() << " bytes: " << failure->substr(0, 200)
                      << "…";
      }
      continue;
    }
    ++refused;
    EXPECT_LE(reply.body.size(), kLargestRejectionBytes)
        << "refused (" << reply.status << ") with " << reply.body.size() << " bytes: " << reply.body.substr(0, 200)
        << "…";
  }
  EXPECT_GT(refused, 0u);

  core->send_signal(SIGTERM);
  EXPECT_EQ(core->wait(oversized_scaled_seconds(30)), 0) << core->stderr_text().substr(0, 4000);
}

}  // namespace
}  // namespace qz::command_calls
