/*
 * Follows command gates through their registry, from registration to removal. Registering an id
 * yields a handle that shares a control with the registry; retiring the handle frees the id, while
 * dropping it unretired keeps the entry and records a failure on the control. Such an entry then
 * leaves through a separate call that demands the same control. The last two tests cover the
 * checks on execution ids and step owners, which need no registry.
 */
#include "orchestration/gates/command_gate_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qz::orchestration {
namespace {

class CommandGateRegistryTest : public ::testing::Test {
 protected:
  // The failure text is built only when the expectation fails, so the error is not read from a
  // successful result.
  CommandGateRegistration must_register(std::string_view id, std::optional<CommandGateOwner> owner = std::nullopt) {
    auto registered = register_command_gate(*registry_, id, std::move(owner));
    EXPECT_TRUE(registered.has_value()) << registered.error();
    return std::move(*registered);
  }
  // The test framework builds a new fixture for each test, so ids such as g1 can be used again
  // without clashing.
  std::shared_ptr<CommandGateRegistry> registry_ = std::make_shared<CommandGateRegistry>();
};

TEST_F(CommandGateRegistryTest, RetirementFreesTheIdAndFinishesTheControl) {
  auto registration = must_register(" g1 ");
  EXPECT_EQ(registration.execution_id(), "g1");
  // The first registration was stored under its trimmed id, so the text without blanks collides
  // with it.
  EXPECT_EQ(register_command_gate(*registry_, "g1", std::nullopt).error(), "Command gate executionId g1 is already active");
  ASSERT_TRUE(registration.retire().has_value());
  EXPECT_TRUE(registration.control()->finished());
  EXPECT_TRUE(registration.retire().has_value());  // twice: nothing more to do
  // A free id is a successful lookup with a null pointer, not an error.
  EXPECT_EQ(registry_->find("g1").value(), nullptr);
  // Registering again shows that the id is free, and retiring at once keeps the temporary handle
  // from leaving an abandoned entry behind.
  must_register("g1").retire().value();
}

TEST_F(CommandGateRegistryTest, AnUnretiredRegistrationIsRetainedForRecovery) {
  std::shared_ptr<CommandGateControl> control;
  {
    auto registration = must_register("g1");
    // Keeping the control lets the test look at its state after the handle is destroyed at the end
    // of this block.
    control = registration.control();
  }
  EXPECT_TRUE(control->owner_abandoned());
  EXPECT_FALSE(control->finished());
  EXPECT_EQ(control->failure(),
            "Command gate g1 execution owner ended before exact terminal proof; registry ownership is retained for "
            "recovery");
  EXPECT_EQ(registry_->find("g1").value(), control);

  // An earlier failure stays the one reported.
  std::shared_ptr<CommandGateControl> second;
  {
    auto registration = must_register("g2");
    second = registration.control();
    second->record_first_failure("helper lost");
  }
  EXPECT_EQ(second->failure(), "helper lost");
}

TEST_F(CommandGateRegistryTest, RetainedEntriesLeaveOnlyForTheirOwnControl) {
  std::shared_ptr<CommandGateControl> control;
  { control = must_register("g1").control(); }
  // This control was never registered, so the next call shows that a matching id is not enough:
  // the control itself must be the one in the entry.
  const auto stranger = std::make_shared<CommandGateControl>(std::nullopt);
  EXPECT_EQ(registry_->retire_retained("g1", stranger).error(), "Command gate g1 lost its exact retained registry ownership");
  EXPECT_EQ(registry_->retire_retained("g9", control).error(), "Command gate g9 lost its exact retained registry ownership");
  ASSERT_TRUE(registry_->retire_retained("g1", control).has_value());
  EXPECT_TRUE(control->finished());
  // Retiring a retained entry also withdraws the abandonment and its failure text, so a holder of
  // the control sees an ordinary finish.
  EXPECT_FALSE(control->owner_abandoned());
  EXPECT_EQ(control->failure(), std::nullopt);

  // A registration whose entry was taken over cannot remove the newer one.
  auto old = must_register("g3");
  // The old handle is still alive here; only its entry goes, which lets the next line register g3
  // again.
  ASSERT_TRUE(registry_->retire_retained("g3", old.control()).has_value());
  auto newer = must_register("g3");
  // Both handles carry the id g3, so removal by id alone would drop the newer gate while it is
  // still active.
  EXPECT_EQ(old.retire().error(), "Command gate g3 lost its exact registry ownership before terminal retirement");
  EXPECT_EQ(registry_->find("g3").value(), newer.control());
  newer.retire().value();
}

TEST_F(CommandGateRegistryTest, RunSelectionMatchesTheDurableOwnerExactly) {
  // The three gates differ in what the selection must tell apart: the wanted run, a run that
  // differs only in case, and no owner at all.
  auto a = must_register("a", CommandGateOwner{"run", "s", 1});
  auto b = must_register("b", CommandGateOwner{"Run", "s", 1});
  auto c = must_register("c");
  const auto gates = registry_->gates_of_run("run").value();
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].execution_id, "a");
  for (auto* r : {&a, &b, &c}) r->retire().value();
}

TEST(CommandGateIdsTest, ExecutionIdsAreCheckedAsReceivedThenTrimmed) {
  struct Case {
    std::optional<std::string> id;
    std::string expected;  // the id, or the error
  };
  // The blank id is reported with its blanks, so the safety check sees the text before trimming.
  // Length meets two limits in turn: 257 bytes fail the session id check, 129 pass it but exceed
  // the gate's own limit, and 128 are accepted.
  const Case cases[] = {
      {" gate-1 ", "gate-1"},
      {"   ", "Command gate executionId is unsafe: invalid Quillarbor session id \"   \""},
      {"", "Command gate executionId is unsafe: invalid Quillarbor session id \"\""},
      {"a\nb", "Command gate executionId is unsafe: invalid Quillarbor session id \"a\\nb\""},
      {std::string(257, 'x'), "Command gate executionId is unsafe: invalid Quillarbor session id \"" +
                                  std::string(257, 'x') + "\""},
      {std::string(129, 'x'), "Command gate executionId cannot exceed 128 bytes"},
      {std::string(128, 'x'), std::string(128, 'x')},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_command_gate_execution_id(c.id);
    EXPECT_EQ(normalized.has_value() ? *normalized : normalized.error(), c.expected);
  }
  // Having no id is not the same as an empty one: the call succeeds and supplies an id of 36
  // characters.
  EXPECT_EQ(normalize_command_gate_execution_id(std::nullopt).value().size(), 36u);
}

TEST(CommandGateIdsTest, StepOwnersAreTrimmedAndPositive) {
  EXPECT_EQ(validate_command_gate_step(" ", "s", 1).error(), "Command gate runId cannot be empty");
  EXPECT_EQ(validate_command_gate_step("r", "\t", 1).error(), "Command gate stepId cannot be empty");
  EXPECT_EQ(validate_command_gate_step("r", "s", 0).error(), "Command gate attempt must be positive");
  // Blanks around both names are dropped, which is also why a name made of blanks alone counts as
  // empty above.
  const auto owner = validate_command_gate_step(" r ", " s ", 2).value();
  EXPECT_EQ(owner.run_id, "r");
  EXPECT_EQ(owner.step_id, "s");
}

}  // namespace
}  // namespace qz::orchestration
