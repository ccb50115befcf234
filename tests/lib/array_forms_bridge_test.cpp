// Command records given as arrays that stop one element before their last
// required field, called through the bridge: the shortest arrays these
// records take are one element longer, and a reader that took a required
// field for a defaulted one would run the command on a half-read record.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge_call_fixture.hpp"
#include "core/json/codec.hpp"
#include "documentation/documentation_service.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"

namespace qz::testing {
namespace {

// Adds the orchestration and documentation services, with the registries the orchestration side
// uses, to the main-database fixture, so the commands called below find their managed state.
// Nothing here is reached by a successful run: the test sends bodies that must be turned down
// while their arguments are decoded.
class ArrayFormsBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    // Has to come first: the base set-up creates state_, and the services below are built from its
    // database and its worktree lifecycle gate.
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(std::make_shared<orchestration::CommandGateRegistry>());
    app_.state().manage(std::make_shared<orchestration::RunLifecycleRegistry>());
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    app_.state().manage(std::make_shared<documentation::DocumentationService>(*state_->database));
  }
};

// Checks the complete refusal text, so the length that was sent, the record's name and its full
// element count are all pinned.
TEST_F(ArrayFormsBridgeTest, AnArrayThatStopsBeforeTheLastRequiredFieldIsRefused) {
  struct Case {
    const char* command;
    const char* body;
    const char* text;
  };
  // The first number in a text is the length of the array sent, the second the full record with
  // its optional fields. For orchestration_start_run six values are sent, so it reads "invalid
  // length 6", while the expected count is 10 and not the shorter minimum the decoder accepts.
  const Case cases[] = {
      {"orchestration_start_run", R"({"input":[null,null,null,"/p","ship",""]})",
       "invalid args `input` for command `orchestration_start_run`: invalid length 6, expected struct "
       "StartOrchestrationRunInput with 10 elements"},
      {"orchestration_transition_run", R"({"input":["run-1"]})",
       "invalid args `input` for command `orchestration_transition_run`: invalid length 1, expected struct "
       "TransitionOrchestrationRunInput with 3 elements"},
      {"orchestration_terminalize_budget", R"({"input":["run-1"]})",
       "invalid args `input` for command `orchestration_terminalize_budget`: invalid length 1, expected struct "
       "TerminalizeV2BudgetInput with 3 elements"},
      {"orchestration_save_artifact", R"({"input":[null,"run-1",null,null,"log"]})",
       "invalid args `input` for command `orchestration_save_artifact`: invalid length 5, expected struct "
       "SaveOrchestrationArtifactInput with 9 elements"},
      {"orchestration_resolve_approval", R"({"input":["ap-1"]})",
       "invalid args `input` for command `orchestration_resolve_approval`: invalid length 1, expected struct "
       "ResolveOrchestrationApprovalInput with 4 elements"},
      // The documentation commands show their name in double quotes.
      {"documentation_create_document", R"({"scope":{"projectPath":"/p"},"draft":["Backlog",""]})",
       "invalid args `draft` for command `\"documentation_create_document\"`: invalid length 2, expected struct "
       "DocumentationDocumentDraft with 6 elements"},
      {"documentation_create_document", R"({"scope":{"projectPath":"/p"},"draft":[]})",
       "invalid args `draft` for command `\"documentation_create_document\"`: invalid length 0, expected struct "
       "DocumentationDocumentDraft with 6 elements"},
  };
  for (const auto& c : cases) {
    // Two rows call the same command, so the body is what tells a failing row apart.
    SCOPED_TRACE(c.body);
    const auto reply = call(c.command, c.body);
    EXPECT_EQ(reply.status, 422);
    // The rejection travels as a JSON string. Encoding the expected text the same way escapes the
    // double quotes around the documentation commands' names, so the bodies can be compared whole.
    EXPECT_EQ(reply.body, json::encode_text(json::Value(std::string(c.text))));
  }
}

}  // namespace
}  // namespace qz::testing
