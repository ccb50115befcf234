// The checks a registration makes before it writes anything: a reservation's
// identity, members and slots, and the configured messaging port.

#include "team/run/team_run_registration.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/temporary_main_database.hpp"
#include "team/state/team_registry.hpp"

namespace qz::team {
namespace {

// Tests what a registration must pass before it may go ahead, and what attaching a member's bridge
// leaves behind. The reservation and port checks are pure value checks driven by tables, and each
// refusal text is compared whole, so a case also pins which check answers first. This helper
// builds a request whose identity equals the reserved row below, leaving a case to vary the row,
// the multiplier or the members. The bridge test needs a runtime and a database because attaching
// is a coroutine.
TeamRegisterRequest request(std::vector<TeamMemberSpec> members, std::uint32_t multiplier = 2) {
  return {"tr-1", "lead", "/p", "/w", multiplier, "strict", std::move(members)};
}

TEST(TeamRunRegistrationTest, ReservedRunsMatchTheirIdentityMembersAndSlots) {
  const TeamRunRecord reserved{"tr-1", "lead", "/p", "/w", 2, "running", "strict", "{}", 1, std::nullopt};
  const std::vector<TeamMemberSpec> pair{{"lead", 0, "lead", "L"}, {"w", 1, "worker", "W"}};
  EXPECT_TRUE(check_reserved_team_registration(reserved, request(pair)).has_value());

  const std::string identity = "Reserved Team run identity does not match registration.";
  const std::string invalid = "Reserved Team members or slots are invalid.";
  struct Case {
    TeamRunRecord row;
    TeamRegisterRequest call;
    std::string refusal;
  };
  TeamRunRecord advisory = reserved;
  advisory.mode = "advisory";
  TeamRunRecord paused = reserved;
  paused.status = "quota_paused";
  TeamRunRecord three = reserved;
  three.multiplier = 3;
  // The order of the checks shows in the multipliers. Row 2 against request 3 fails on identity,
  // while 3 against 3 with two members gets past identity and fails on the count. Three members at
  // slots 0, 2, 2 pass the count and fail on the repeated slot. The rest keep count and identity
  // right: the lead must sit at slot 0, be the request's lead session and be the one member with
  // role "lead", spelled in lower case.
  const std::vector<Case> cases{
      {advisory, request(pair), identity},
      {paused, request(pair), identity},
      {reserved, request(pair, 3), identity},
      {three, request(pair, 3), "member count must equal the run multiplier"},
      {three, request({{"lead", 0, "lead", "L"}, {"a", 2, "worker", "A"}, {"b", 2, "worker", "B"}}, 3), invalid},
      {reserved, request({{"lead", 1, "lead", "L"}, {"w", 0, "worker", "W"}}), invalid},
      {reserved, request({{"lead", 0, "Lead", "L"}, {"w", 1, "worker", "W"}}), invalid},
      {reserved, request({{"lead", 0, "lead", "L"}, {"w", 1, "lead", "W"}}), invalid},
      {reserved, request({{"other", 0, "lead", "L"}, {"w", 1, "worker", "W"}}), invalid},
  };
  for (const Case& c : cases) {
    auto checked = check_reserved_team_registration(c.row, c.call);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.refusal);
  }
}

TEST(TeamRunRegistrationTest, OnlyInjectedTurnsCarryPrompts) {
  struct Case {
    std::string port;
    std::string refusal;  // empty: accepted
  };
  // The name is trimmed before it is compared, and the no-break space counts as blank too. The
  // refusal quotes the trimmed name, so " pigeon\t" is reported as pigeon.
  for (const Case& c : {Case{"", ""}, Case{"injected_turns", ""}, Case{" \u00a0injected_turns\n", ""},
                        Case{"  mcp_bus ", "Team MCP bus groundwork is present but not configured; use injected_turns"},
                        Case{" pigeon\t", "unknown Team messaging port pigeon"}}) {
    TeamRunConfig config;
    config.messaging_port = c.port;
    auto checked = check_team_messaging_port(config);
    EXPECT_EQ(checked.has_value() ? std::string() : checked.error(), c.refusal) << c.port;
  }
  // A configuration that does not read is the default one, whose port passes.
  EXPECT_TRUE(check_team_messaging_port(read_team_run_config("{not json")).has_value());
  // Comparing the whole configuration shows that unreadable text falls back in every setting, not
  // in the port alone.
  EXPECT_EQ(read_team_run_config("{not json"), default_team_run_settings());
}

// A member's bridge lives in the registry that the application's state owns:
// neither the bridge nor its batch sink may keep that application alive, or
// the application, its state and every run are never freed.
TEST(TeamRunRegistrationTest, AMembersBridgeDoesNotKeepTheApplicationAlive) {
  auto runtime = rt::Runtime::start(1);
  std::weak_ptr<TeamRegistry> owned;
  {
    // This scope ends the application and the local shared pointers together. Had the bridge kept
    // the application, the application would own the registry, the registry the bridge and the
    // bridge the application, and that cycle would outlive the scope.
    shell::ApplicationHandle app;
    auto state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
    auto registry = std::make_shared<TeamRegistry>();
    app.state().manage(state);
    app.state().manage(registry);
    worktree::WorkspaceWriteGate write_gate{*state->database, state->worktree_lifecycle_gate};
    qz::testing::block_on(runtime->executor(),
                          attach_team_member_bridges(app, {write_gate, state->live_agents}, *registry, "tr-1", "w1"));
    // A weak pointer adds no owner, so the expiry check below sees only owners left over from the
    // attach.
    owned = registry;
  }
  EXPECT_TRUE(owned.expired());
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::team
