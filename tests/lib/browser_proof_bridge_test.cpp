// The retired browser-proof commands through the shell bridge: each takes
// its arguments as before, so a malformed call names the argument, and then
// answers the retirement error; the availability record says so.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "lib/bridge_call_fixture.hpp"

namespace qz::lib {
namespace {

using ::testing::StartsWith;

const std::string kRetired =
    R"("BROWSER_PROOF_RETIRED: Browser Proof editing and execution are unavailable while the feature is being )"
    R"(rebuilt. Existing Browser Proof data remains preserved and read-only.")";

class BrowserProofBridgeTest : public qz::testing::BridgeCallFixture {};

TEST_F(BrowserProofBridgeTest, AvailabilitySaysRetired) {
  const auto answer = call("get_browser_proof_availability", R"({"anything":1})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"retired","readOnly":true,"dataPreserved":true,"errorCode":)"
                         R"("BROWSER_PROOF_RETIRED","message":)" +
                             kRetired + "}");
  EXPECT_EQ(kRetired.size(), 171U + 2U);
}

TEST_F(BrowserProofBridgeTest, RetiredCommandsCheckTheirArgumentsFirst) {
  const struct {
    const char* command;
    const char* body;
    std::string answer;  // the retirement text when empty
  } cases[] = {
      {"bp_check_gateway", R"({"x":[1]})", ""},
      {"write_bp_schedules", R"({"projectPath":"/p"})",
       R"(invalid args `schedules` for command `"write_bp_schedules"`: command "write_bp_schedules" missing )"
       R"(required key schedules)"},
      {"write_bp_schedules", R"({"projectPath":"/p","schedules":null})", ""},
      {"write_bp_run", R"({"projectPath":"/x"})", R"(invalid args `run` for command `"write_bp_run"`: )"},
      {"bp_run_playwright_smoke", "{}", R"(invalid args `projectPath` for command `"bp_run_playwright_smoke"`)"},
      {"bp_read_env_file_keys", R"({"projectPath":"/p"})", ""},
      {"bp_read_env_file_keys", R"({"projectPath":"/p","fileName":null})", ""},
      {"bp_read_env_file_keys", R"({"projectPath":"/p","fileName":3})", R"(invalid args `fileName`)"},
      {"bp_compute_source_mtimes", R"({"projectPath":"/p","files":"a"})", R"(invalid args `files`)"},
      {"bp_compute_source_mtimes", R"({"projectPath":"/p","files":["a",1]})", R"(invalid args `files`)"},
      {"bp_compute_source_mtimes", R"({"projectPath":"/p","files":[]})", ""},
      {"bp_bulk_dismiss_findings", R"({"projectPath":"/p","findingIds":["f"],"reason":"r"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    const auto answer = call(c.command, c.body);
    EXPECT_EQ(answer.status, 422);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.body, kRetired);
    } else {
      const auto text = json::parse(answer.body);
      ASSERT_TRUE(text.has_value() && text->as_string() != nullptr) << answer.body;
      EXPECT_THAT(*text->as_string(), StartsWith(c.answer));
    }
  }
}

}  // namespace
}  // namespace qz::lib
