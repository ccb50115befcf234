#include "lib/command_list.hpp"

#include <map>
#include <set>

#include <boost/asio/awaitable.hpp>

#include "command_list_fixture.hpp"
#include "ipc/command.hpp"
#include "ipc/command_table.hpp"
#include "ipc/subsystem.hpp"
#include "support/result_matchers.hpp"

namespace qz::lib {
namespace {

using testing::load_command_fixture;

// The compiled list must be the surface, row for row: a name typed wrong, a
// mode swapped or a row lost would otherwise only show when the interface
// calls it.
TEST(CommandListTest, MatchesTheSurfaceRowForRow) {
  const auto fixture = load_command_fixture();
  const auto list = command_list();
  ASSERT_EQ(list.size(), fixture.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(fixture[i].name);
    EXPECT_EQ(list[i].name, fixture[i].name);
    EXPECT_EQ(list[i].subsystem, fixture[i].subsystem);
    EXPECT_EQ(list[i].mode == ipc::CommandMode::kSynchronous, fixture[i].synchronous);
    EXPECT_EQ(list[i].takes_parameters, fixture[i].takes_parameters);
  }
}

TEST(CommandListTest, HasTheShapeOfTheSurface) {
  const auto list = command_list();
  std::set<std::string_view> names;
  std::set<int> subsystems;
  std::map<bool, int> by_mode;
  std::vector<std::string_view> without_parameters;
  for (const auto& row : list) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "listed twice";
    EXPECT_GE(row.name.size(), 9u);
    EXPECT_LE(row.name.size(), 56u);
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
    subsystems.insert(row.subsystem);
    ++by_mode[row.mode == ipc::CommandMode::kSynchronous];
    if (!row.takes_parameters) without_parameters.push_back(row.name);
  }
  EXPECT_EQ(list.size(), 614u);
  EXPECT_EQ(by_mode[true], 225);
  EXPECT_EQ(by_mode[false], 389);
  EXPECT_EQ(subsystems.size(), 49u);
  EXPECT_THAT(without_parameters,
              ::testing::UnorderedElementsAre(
                  "get_settings", "get_remote_settings", "get_browser_proof_availability", "bp_check_gateway",
                  "list_agents", "check_codex_status", "check_grok_status", "check_opencode_status",
                  "get_quillarbor_cloud_account", "refresh_quillarbor_cloud_account", "open_quillarbor_cloud_account",
                  "open_quillarbor_cloud_devices", "disconnect_quillarbor_cloud"));
}

TEST(RegisterCommandsTest, RegistersEveryNameWithItsModeAndNothingElse) {
  ipc::CommandTable table;
  ASSERT_THAT(register_commands(table), qz::testing::IsOk());
  const auto fixture = load_command_fixture();
  EXPECT_EQ(table.size(), fixture.size());
  for (const auto& command : fixture) {
    SCOPED_TRACE(command.name);
    const auto* row = table.find(command.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->name, command.name);
    EXPECT_EQ(row->mode == ipc::CommandMode::kSynchronous, command.synchronous);
    EXPECT_EQ(row->subsystem, command.subsystem);
  }
  // Tool names of the project-context bridge are not IPC commands; near
  // misses of real names are unknown too.
  for (std::string_view unknown :
       {"quillarbor_project_context_query", "quillarbor_project_context_report", "Get_settings", "get_settings ",
        "get_setting", ""}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(table.find(unknown), nullptr);
  }
}

// The list alone names a command's mode: a handler of the other kind, a name
// the list does not hold, and a second handler for one name each stop the
// start-up with a text naming the command.
TEST(RegisterCommandsTest, RefusesABindingThatDisagreesWithTheList) {
  auto sync_handler = [] { return 1; };
  auto async_handler = []() -> boost::asio::awaitable<int> { co_return 1; };
  struct Case {
    const char* what;
    std::vector<ipc::CommandBinding> commands;
    std::string text;
  };
  const Case cases[] = {
      {"async handler on a sync row",
       {ipc::command("wake_pong", async_handler)},
       "command `wake_pong` is listed as synchronous but its handler is asynchronous"},
      {"sync handler on an async row",
       {ipc::command("check_codex_status", sync_handler)},
       "command `check_codex_status` is listed as asynchronous but its handler is synchronous"},
      {"name outside the list",
       {ipc::command("not_a_listed_command", sync_handler)},
       "command `not_a_listed_command` is registered but not in the command list"},
      {"bound twice",
       {ipc::command("wake_pong", sync_handler), ipc::command("wake_pong", sync_handler)},
       "command `wake_pong` is registered twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::Subsystem subsystem{.name = "faulty", .commands = c.commands};
    ipc::CommandTable table;
    EXPECT_THAT(register_commands(table, std::span(&subsystem, 1)), qz::testing::HasError(c.text));
  }
}

}  // namespace
}  // namespace qz::lib
