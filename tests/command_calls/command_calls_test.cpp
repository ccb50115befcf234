// Every command of the surface called through the bridge of a running core,
// as the interface calls it: one group of rows per subsystem (rows/*.rows),
// each group against a core of its own started on a fresh data folder, its
// fixtures set up once. A row fails when its answer differs from the one it
// names, when the core does not answer within the row's time limit, or when
// the core dies; a group passes only if its core then stops cleanly.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "command_calls/answer_pattern.hpp"
#include "command_calls/group_fixtures.hpp"
#include "command_calls/rows_file.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "support/sanitizer_build.hpp"

namespace qz::command_calls {
namespace {

using lib::testing::AppProcess;
using lib::testing::AppSandbox;

std::chrono::milliseconds scaled_seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000 * qz::testing::kSanitizerTimeScale));
}

// How the core ended, or nullopt while it runs (it is not reaped here).
std::optional<std::string> how_it_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "gone";
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return "exit code " + std::to_string(info.si_status);
  return std::string("signal ") + ::strsignal(info.si_status);
}

std::string tail(const std::string& text, std::size_t length = 4000) {
  return text.size() <= length ? text : "…" + text.substr(text.size() - length);
}

// ${name} replaced by the group's variables; an unknown name is an error.
std::optional<std::string> substitute(const std::string& text, const std::map<std::string, std::string>& variables,
                                      std::string& unknown) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto start = text.find("${", at);
    if (start == std::string::npos) break;
    const auto end = text.find('}', start);
    if (end == std::string::npos) break;
    out += text.substr(at, start - at);
    const std::string name = text.substr(start + 2, end - start - 2);
    const auto found = variables.find(name);
    if (found == variables.end()) {
      unknown = name;
      return std::nullopt;
    }
    out += found->second;
    at = end + 1;
  }
  out += text.substr(at);
  return out;
}

json::Value answer_value(const std::string& body) {
  auto parsed = json::parse(body);
  return parsed.has_value() ? std::move(*parsed) : json::Value(body);
}

std::string where(const RowsFile& file, const Block& block) {
  return file.path.filename().string() + ":" + std::to_string(block.line) + " " + block.command;
}

// One group: a core of its own on a fresh data folder, the group's fixtures
// and environment, every row in order, then a clean stop. `given` adds
// variables to the ones every group has.
void run_group(const std::filesystem::path& path, const std::map<std::string, std::string>& given = {}) {
  const RowsFile file = read_rows_file(path);
  for (const auto& error : file.errors) ADD_FAILURE() << error;
  if (!file.errors.empty()) return;

  AppSandbox sandbox;
  std::map<std::string, std::string> variables;
  GroupContext group{sandbox, variables, sandbox.root() / "group"};
  prepare_group(group);
  for (const auto& [name, value] : given) variables[name] = value;
  std::vector<FixtureHolder> fixtures;
  for (const auto& name : file.fixtures) {
    const auto factory = fixture_registry().find(name);
    ASSERT_NE(factory, fixture_registry().end()) << "no fixture named " << name;
    fixtures.push_back(factory->second(group));
  }
  std::string unknown;
  for (const auto& [name, value] : file.env) {
    auto text = substitute(value, variables, unknown);
    ASSERT_TRUE(text.has_value()) << "env " << name << ": no variable ${" << unknown << "}";
    sandbox.set_env(name, *text);
  }

  AppProcess core(sandbox, {});
  const auto bridge = core.wait_for_bridge(scaled_seconds(30));
  ASSERT_TRUE(bridge.has_value());

  for (const Block& block : file.blocks) {
    SCOPED_TRACE(where(file, block));
    for (const auto& run : block.runs) {
      auto script = substitute(run, variables, unknown);
      ASSERT_TRUE(script.has_value()) << "no variable ${" << unknown << "}";
      std::string output;
      ASSERT_TRUE(run_shell(group.folder, "export HOME='" + variables["home"] + "'\n" + *script, output))
          << "run: " << *script << "\n" << output;
    }
    if (block.command.empty()) continue;

    auto args = substitute(block.args.value_or("{}"), variables, unknown);
    auto expected_text = substitute(block.ok ? *block.ok : *block.refused, variables, unknown);
    if (!args || !expected_text) {
      ADD_FAILURE() << "no variable ${" << unknown << "}";
      continue;
    }
    if (auto parsed = json::parse(*args); !parsed.has_value() || !parsed->is_object()) {
      ADD_FAILURE() << "args is not a JSON object: " << *args;
      continue;
    }
    auto pattern = json::parse(*expected_text);
    if (!pattern.has_value()) {
      ADD_FAILURE() << "the expected answer is not JSON: " << *expected_text;
      continue;
    }

    const auto deadline = std::chrono::steady_clock::now() + scaled_seconds(block.retry_seconds);
    qz::testing::HttpReply reply;
    std::optional<std::string> differs;
    json::Value answer;
    for (;;) {
      const int limit = static_cast<int>(scaled_seconds(block.limit_seconds).count() / 1000);
      qz::testing::TestHttpConnection connection(bridge->port, limit);
      reply = connection.request(boost::beast::http::verb::post, "/ipc/" + block.command, *args,
                                 {{"Authorization", "Bearer " + bridge->token}, {"Content-Type", "application/json"}});
      if (reply.closed || reply.status == 0) break;
      if (!is_valid_utf8(reply.body)) {
        differs = "the answer is not valid UTF-8";
        break;
      }
      answer = answer_value(reply.body);
      const bool ok = reply.status == 200;
      if (ok != block.ok.has_value()) {
        differs = std::string(ok ? "answered ok" : "refused") + " (" + std::to_string(reply.status) + ")";
      } else {
        differs = mismatch(*pattern, answer);
      }
      if (!differs || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (const auto ended = how_it_ended(core.pid())) {
      FAIL() << "the core died on this call (" << *ended << "; args " << *args << "):\n" << tail(core.stderr_text());
    }
    if (reply.closed || reply.status == 0) {
      ADD_FAILURE() << "no answer within " << block.limit_seconds << " s (args " << *args << ")";
      continue;
    }
    if (differs) {
      ADD_FAILURE() << *differs << "\n  args: " << *args << "\n  answer (" << reply.status << "): " << tail(reply.body)
                    << "\n  expected " << (block.ok ? "ok: " : "refused: ") << *expected_text;
      continue;
    }
    for (const auto& keep : block.keeps) {
      const json::Value* kept = value_at(answer, keep.path);
      if (kept == nullptr) {
        ADD_FAILURE() << "keep " << keep.variable << ": no `" << keep.path << "` in " << tail(reply.body);
        continue;
      }
      const std::string* text = kept->as_string();
      variables[keep.variable] = text ? *text : json::to_string(*kept);
    }
  }

  core.send_signal(SIGTERM);
  EXPECT_EQ(core.wait(scaled_seconds(30)), 0) << tail(core.stderr_text());
}

class CommandCalls : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CommandCalls, EveryRowAnswersAsItSays) { run_group(GetParam()); }

// The rows against real language servers installed from the npm registry
// (scripts/test-real-peers): skipped unless QUILLARBOR_REAL_LANGUAGE_SERVERS
// names the prefix they were installed into, which the rows know as ${servers}.
class RealLanguageServerCalls : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(RealLanguageServerCalls, EveryRowAnswersAsItSays) {
  const char* prefix = std::getenv("QUILLARBOR_REAL_LANGUAGE_SERVERS");
  if (prefix == nullptr || *prefix == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_LANGUAGE_SERVERS is not set";
  run_group(GetParam(), {{"servers", std::filesystem::absolute(prefix).string()}});
}

std::string group_name(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandCalls, ::testing::ValuesIn(rows_files()), group_name);
INSTANTIATE_TEST_SUITE_P(RealPeers, RealLanguageServerCalls,
                         ::testing::ValuesIn(rows_files(QZ_REAL_LANGUAGE_SERVER_ROWS_DIR)), group_name);

}  // namespace
}  // namespace qz::command_calls
