// A folder's first board state and the check of the cloud's creation reply:
// titles from paths, positions in local order, the refusals of a task list
// that cannot become a board, and the reply rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "remote/task_share/sharing/direct_create_wires.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"
#include "remote/task_share/sharing/share_creation.hpp"

namespace qz::remote {
namespace share_creation_test {

// A canonical lowercase UUID, which the identifier check requires. It serves both as the sharing
// device and as the device the cloud's reply must name.
constexpr char kDevice[] = "0f1e2d3c-4b5a-4697-8877-665544332211";

// The update time is always five past the creation time, so a test can tell which of the two a
// field was taken from.
project_tasks::ProjectTask task(const std::string& id, std::int64_t order, std::int64_t created) {
  project_tasks::ProjectTask row;
  row.id = id;
  row.project_path = "/work/board";
  row.title = "T " + id.substr(0, 2);
  row.status = "todo";
  row.order_index = order;
  row.created_at = created;
  row.updated_at = created + 5;
  return row;
}

// Slashes and backslashes both separate folders, and trailing separators and blanks are skipped. A
// path with no name in it falls back to "Shared board". The cut is at 200 characters: 199 letters
// followed by two accented ones keep the first accented one whole, which makes 201 bytes.
TEST(InitialBoardTasks, TitlesComeFromTheLastNamedFolder) {
  const std::string long_name(250, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ada/Repo R", "Repo R"},
      {"/home/ada/repo/ ", "repo"},
      {"C:\\work\\board\\", "board"},
      {"///", "Shared board"},
      {"/work/" + long_name, std::string(200, 'x')},
      {"/work/" + std::string(199, 'x') + "\xC3\xA9\xC3\xA9", std::string(199, 'x') + "\xC3\xA9"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(board_title_from_path(path), title) << path;
}

TEST(InitialBoardTasks, PositionsFollowOrderThenCreationThenId) {
  // The list is given in reverse of the expected order. The "b" and "a" tasks tie on order 0 and
  // creation 10, so the id decides between them, and "c" comes last by its order of 1.
  const std::vector<project_tasks::ProjectTask> tasks = {task("cccccccc-0000-4000-8000-000000000000", 1, 10),
                                                   task("bbbbbbbb-0000-4000-8000-000000000000", 0, 10),
                                                   task("aaaaaaaa-0000-4000-8000-000000000000", 0, 10)};
  auto states = build_initial_board_tasks(tasks, {}, kDevice);
  ASSERT_TRUE(states.has_value()) << states.error();
  EXPECT_EQ(states->at("aaaaaaaa-0000-4000-8000-000000000000").task.position, "00000000000000000000");
  EXPECT_EQ(states->at("bbbbbbbb-0000-4000-8000-000000000000").task.position, "00000000000000000001");
  // The position is the task's rank in the sorted list, padded to 20 digits, and not its order
  // index: this task has index 1 but rank 2.
  EXPECT_EQ(states->at("cccccccc-0000-4000-8000-000000000000").task.position, "00000000000000000002");
  const TaskSyncV2StateTask& first = states->at("aaaaaaaa-0000-4000-8000-000000000000");
  EXPECT_EQ(first.task.generation, 1u);
  // 15 is the creation time 10 plus 5, so the status time of a first state comes from the task's
  // update time.
  EXPECT_EQ(first.task.status_changed_at, 15u);
  EXPECT_EQ(first.task.field_versions.size(), 17u);
  // The sizes must match, as each of the 17 versioned fields also records its writer; the assert
  // guards the begin() that follows.
  ASSERT_EQ(first.field_writers.size(), 17u);
  EXPECT_EQ(first.field_writers.begin()->second.actor_device, kDevice);
}

// Each row fails the whole build with one sentence. The 10,001 tasks all share one id, yet the
// size sentence is expected and not the duplicate one, so the count is checked before uniqueness.
TEST(InitialBoardTasks, RefusesTaskListsThatCannotBecomeABoard) {
  const std::string id = "aaaaaaaa-0000-4000-8000-000000000000";
  // An entry counts as stray by its task id alone; its list of references is empty.
  const AssetReferencesByTask stray = {{"dddddddd-0000-4000-8000-000000000000", {}}};
  const struct {
    std::vector<project_tasks::ProjectTask> tasks;
    AssetReferencesByTask assets;
    std::string device;
    std::string message;
  } cases[] = {
      {{task(id, 0, 1), task(id, 1, 1)}, {}, kDevice, "Task ids must be unique before a board can be shared."},
      {{task(id, 0, 1)}, stray, kDevice, "Encrypted assets were prepared for a task outside this board."},
      {{task(id, 0, 1)}, {}, "not-a-device", "Task-sync identifiers must be canonical lowercase UUIDs."},
      {std::vector<project_tasks::ProjectTask>(10001, task(id, 0, 1)), {}, kDevice,
       "The task board cannot be represented by the encrypted sharing protocol."},
  };
  for (const auto& c : cases) {
    auto states = build_initial_board_tasks(c.tasks, c.assets, c.device);
    ASSERT_FALSE(states.has_value()) << c.message;
    EXPECT_EQ(states.error(), c.message);
  }
}

// The reply must repeat the ids, device, schema version and high-water mark of the creation it
// answers. The title is looser: it may be missing, and outer spaces are ignored, but a blank or
// different one is refused.
TEST(DirectCreateResult, HoldsTheReplyToTheBindingItWasMadeFor) {
  storage::SharedTaskBoardBinding binding;
  binding.shared_project_id = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
  binding.membership_id = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
  binding.board_title = "Repo R";
  // Filled by position, so reordering the wire's fields would change what these values mean here.
  const DirectCreateResponseWire good{binding.shared_project_id, binding.membership_id, "Repo R", kDevice,
                                      "task-sync-v2", 2, 0, true};
  const std::string invalid = "Quillarbor Cloud returned an invalid direct encrypted board-creation result.";
  // Copies the good reply before changing it, so each row differs from an accepted reply in one
  // field only.
  const auto with = [&](auto change) {
    DirectCreateResponseWire reply = good;
    change(reply);
    return reply;
  };
  // The upper-case project id is the same UUID, but it gets the identifier sentence and not the
  // mismatch one: the spelling is checked before the ids are compared.
  const std::pair<DirectCreateResponseWire, std::string> cases[] = {
      {good, ""},
      {with([](auto& r) { r.board_title.reset(); }), ""},
      {with([](auto& r) { r.board_title = "  Repo R "; }), ""},
      {with([](auto& r) { r.board_title = "Repo"; }), invalid},
      {with([](auto& r) { r.board_title = " "; }), invalid},
      {with([](auto& r) { r.high_water = 1; }), invalid},
      {with([](auto& r) { r.schema_version = 3; }), invalid},
      {with([](auto& r) { r.task_sync_device_id = "1f1e2d3c-4b5a-4697-8877-665544332211"; }), invalid},
      {with([](auto& r) { r.owner_membership_id = "8a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d"; }), invalid},
      {with([](auto& r) { r.shared_project_id = "5B0C7D2E-8F1A-4C3B-9D6E-0A1B2C3D4E5F"; }),
       "Task-sync identifiers must be canonical lowercase UUIDs."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto checked = check_direct_create_result(cases[i].first, binding, kDevice);
    EXPECT_EQ(checked.has_value() ? std::string() : checked.error(), cases[i].second) << i;
  }
}

// The strict reply's decoder names the wire whatever shape came instead.
TEST(DirectCreateResult, ReplyOfTheWrongShapeNamesTheWire) {
  // The errors name the struct as TaskSyncV2DirectCreateResponseWire, not by its C++ name, and end
  // with where reading stopped: column 9 is the closing quote of the nine-character text, and
  // column 2 the closing bracket.
  const std::pair<const char*, const char*> cases[] = {
      {R"("created")",
       "invalid type: string \"created\", expected struct TaskSyncV2DirectCreateResponseWire at line 1 column 9"},
      {"[]", "invalid length 0, expected struct TaskSyncV2DirectCreateResponseWire with 8 elements at line 1 column 2"},
  };
  for (const auto& [text, error] : cases) {
    const auto read = json::decode_text<DirectCreateResponseWire>(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().display(), error);
  }
}

}  // namespace share_creation_test
}  // namespace qz::remote
