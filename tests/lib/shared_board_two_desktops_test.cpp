// Two desktops of two accounts sharing one task board through the loopback
// stand-in of the cloud, each a real application process with its own data
// folder, driven through its bridge as the interface would: the owner shares
// a folder, the editor joins it, and edits, status changes, reorders and
// deletes travel both ways until the editor leaves and the owner unshares;
// and the owner removes an editor, rotating the board's key.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace shared_board_two_desktops_test {

using ::testing::HasSubstr;

// The first two characters of each account id differ, and the desktops build their labels from
// them: "Desk of 11" for the owner and "Desk of 22" for the editor.
constexpr char kOwnerAccount[] = "11111111-1111-4111-8111-111111111111";
constexpr char kEditorAccount[] = "22222222-2222-4222-8222-222222222222";
// A membership id is separate from the account id it belongs to. Leaving a board names the
// membership, while removing a member names the account, so the two must not be swapped.
constexpr char kEditorMembership[] = "aaaaaaaa-2222-4222-8222-222222222222";

// Pads the number to eight digits to keep the shape of a UUID: task_id(7) gives
// "00000007-0000-4000-8000-000000000000". A number of more than eight digits would make the first
// group too long.
std::string task_id(int n) { return fmt::format("{:08d}-0000-4000-8000-000000000000", n); }

// One running desktop signed in to its own account.
struct Desktop {
  // Prepares the sandbox, starts the process in it and signs in before returning, so one desktop's
  // sign-in is over before the next desktop calls set_account on the same cloud. The checks are
  // EXPECT because a fatal assertion returns from its function and cannot be used in a
  // constructor.
  Desktop(qz::testing::FakeCloud& cloud, const std::string& account) {
    const auto tools = sandbox.root() / "tools";
    std::filesystem::create_directories(tools);
    // Stands in for the desktop's browser launcher: whatever address it is given is fetched with
    // curl, following redirects and dropping the page, for at most 20 seconds. The script needs
    // the execute bit set next, or it could not be started by name.
    write_text_file(tools / "xdg-open", "#!/bin/sh\nexec curl -s -L --max-time 20 -o /dev/null \"$1\"\n");
    ::chmod((tools / "xdg-open").c_str(), 0755);
    // The tools folder comes first so that its xdg-open is found before a system one. The system
    // folders stay on the path because the script looks up curl there.
    sandbox.set_env("PATH", tools.string() + ":/usr/bin:/bin");
    // The environment is filled in before the process is created from the sandbox, since a running
    // process does not pick up later changes to it.
    sandbox.set_env("QUILLARBOR_CLOUD_API_BASE", cloud.base_url());
    sandbox.set_env("QUILLARBOR_CLOUD_WEB_HOST", cloud.web_host());
    cloud.set_account({account, true, "Desk of " + account.substr(0, 2)});
    app = std::make_unique<AppProcess>(sandbox, std::vector<std::string>{});
    auto started = app->wait_for_bridge();
    EXPECT_TRUE(started.has_value());
    // Keeps the port and token that call() needs for every request. If the start failed, the
    // bridge stays as it was default-made and the calls after it cannot reach this process.
    if (started) bridge = *started;
    // The reply has to name this desktop's own account, which shows that the sign-in did not end
    // up on the other one.
    EXPECT_THAT(call("connect_quillarbor_cloud", "{}"), HasSubstr(account));
  }
  // Asks the process to end and expects exit code 0, so a crash or an unclean stop during the test
  // is reported here. This body runs before the members are destroyed, while the sandbox still
  // exists.
  ~Desktop() {
    app->send_signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
  }

  // Opens a new connection for each command and returns only the body. The HTTP status is dropped,
  // so a test notices a failed command by the text of its reply.
  std::string call(const std::string& command, const std::string& arguments) {
    qz::testing::TestHttpConnection connection(bridge.port);
    return connection
        .request(boost::beast::http::verb::post, "/ipc/" + command, arguments,
                 {{"Authorization", "Bearer " + bridge.token}, {"Content-Type", "application/json"}})
        .body;
  }
  // For commands whose only argument is the board. The id is put into the JSON without escaping,
  // so it must hold no quotes or backslashes.
  std::string on_board(const std::string& command, const std::string& board) {
    return call(command, R"({"sharedProjectId":")" + board + "\"}");
  }
  // An unreadable reply fails the test and yields a default value. A reply that is valid JSON but
  // no array also fails the test, yet is returned as it is, so callers still have to check for an
  // array.
  json::Value tasks(const std::string& path) {
    const std::string reply = call("list_project_tasks", R"({"projectPath":")" + path + "\"}");
    auto parsed = json::parse(reply);
    EXPECT_TRUE(parsed.has_value() && parsed->as_array() != nullptr) << reply;
    return parsed ? std::move(*parsed) : json::Value();
  }
  // Collects one field of each task in the order of the listing, which is why tests can pick a
  // task by index. The field must be present as a string in each task; numbers and nulls cannot be
  // read this way.
  std::vector<std::string> field_of(const std::string& path, std::string_view field) {
    std::vector<std::string> values;
    // The listing is held in a named value because the loop walks an array inside it. Looping
    // straight over the returned temporary would leave the array dangling.
    const json::Value listed = tasks(path);
    if (listed.as_array() == nullptr) return values;
    for (const json::Value& task : *listed.as_array()) values.push_back(*task.find(field)->as_string());
    return values;
  }
  // `media` adds members to the task (its images or attachments).
  std::string save(const std::string& path, const std::string& id, const std::string& title, int order,
                   const std::string& status = "todo", const std::string& media = "") {
    // The texts are joined in without escaping, so ids, titles and paths must already be valid
    // inside a JSON string. The media text follows the last member directly and so has to start
    // with a comma, as in `,"images":"..."`. Saving again under the same id changes the existing
    // task, which is how the tests rename one.
    return call("save_project_task", R"({"task":{"id":")" + id + R"(","projectPath":")" + path + R"(","title":")" +
                                         title + R"(","details":"","status":")" + status + R"(","orderIndex":)" +
                                         std::to_string(order) +
                                         R"(,"completedAt":null,"completionPercent":null,"createdAt":100,)"
                                         R"("updatedAt":200)" +
                                         media + "}}");
  }

  // Declared before the process so that it is destroyed after it; the data folder must not vanish
  // under a running application.
  AppSandbox sandbox;
  std::unique_ptr<AppProcess> app;
  AppProcess::Bridge bridge;
};

// The steps depend on each other and on their order: a change stays on its own desktop until that
// side flushes its outbox and the other side syncs its inbox. The numbers expected later count on
// the operations made earlier.
TEST(SharedBoardTwoDesktops, EditsTravelBothWaysUntilTheBoardEnds) {
  // Declared before the desktops and therefore destroyed after them, so the cloud still answers
  // while the applications shut down.
  qz::testing::FakeCloud cloud;
  Desktop owner(cloud, kOwnerAccount);
  Desktop editor(cloud, kEditorAccount);
  const std::string folder = (owner.sandbox.root() / "work" / "Repo R").string();
  for (int n = 1; n <= 3; ++n) {
    ASSERT_THAT(owner.save(folder, task_id(n), "Task " + std::to_string(n), n), HasSubstr(task_id(n)));
  }

  // The owner shares the folder; the editor joins it with the key the owner seals.
  const std::string created = owner.call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + folder + "\"}");
  const auto binding = json::parse(created);
  ASSERT_TRUE(binding && binding->find("sharedProjectId") != nullptr) << created;
  const std::string board = *binding->find("sharedProjectId")->as_string();
  // Puts the editor on the board directly in the cloud, with no invitation step, in the state
  // where it still waits for the key.
  cloud.add_board_member(board, {kEditorMembership, kEditorAccount, "Eve", "editor", "key_pending"});
  // The request alone gives the editor no key. It stays pending until the owner completes it with
  // the next call, and only then can the bootstrap succeed.
  EXPECT_EQ(editor.on_board("request_quillarbor_cloud_task_share_key", board),
            R"({"state":"verification_pending","keyEpoch":1})");
  EXPECT_EQ(owner.on_board("complete_quillarbor_cloud_task_share_pending_connections", board), "1");
  const std::string joined = editor.on_board("bootstrap_quillarbor_cloud_task_share_editor", board);
  ASSERT_THAT(joined, HasSubstr(R"("role":"editor")"));
  EXPECT_THAT(joined, HasSubstr(R"("boardPath":"shared-board:)" + board + "\""));
  // The same board has two paths: the owner goes on using the real folder, while the editor
  // reaches it through this made-up one.
  const std::string shared_path = "shared-board:" + board;
  EXPECT_EQ(editor.field_of(shared_path, "title"), (std::vector<std::string>{"Task 1", "Task 2", "Task 3"}));
  // The three tasks came with the bootstrap and not as operations, so nothing is left to download
  // and the high water is still 0. The owner's rename below thus becomes operation 1.
  EXPECT_EQ(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board),
            R"({"sharedProjectId":")" + board + R"(","downloadedHighWater":0,"downloadedOperations":0})");

  // The owner renames a task and flushes; the editor sees the new title.
  ASSERT_THAT(owner.save(folder, task_id(2), "Second, renamed", 2), HasSubstr("Second, renamed"));
  EXPECT_EQ(owner.on_board("flush_quillarbor_cloud_task_share_outbox", board),
            R"({"sharedProjectId":")" + board + R"(","acceptedOperations":1,"highWater":1})");
  EXPECT_THAT(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board),
              HasSubstr(R"("downloadedOperations":1)"));
  // Index 1 is task 2, as the rename kept its order index of 2.
  EXPECT_EQ(editor.field_of(shared_path, "title")[1], "Second, renamed");

  // The editor moves a task to review; the owner sees it.
  EXPECT_EQ(editor.call("set_project_task_status", R"({"id":")" + task_id(1) + R"(","status":"review"})"), "null");
  EXPECT_THAT(editor.on_board("flush_quillarbor_cloud_task_share_outbox", board),
              HasSubstr(R"("acceptedOperations":1)"));
  // Only the presence of the count is checked here. The proof that the change arrived is the
  // status read from the owner's folder next.
  EXPECT_THAT(owner.on_board("sync_quillarbor_cloud_task_share_inbox", board), HasSubstr(R"("downloadedOperations")"));
  EXPECT_EQ(owner.field_of(folder, "status")[0], "review");

  // The owner appends ten tasks and moves the last one first; the editor sees the order.
  for (int n = 4; n <= 13; ++n) {
    ASSERT_THAT(owner.save(folder, task_id(n), "Task " + std::to_string(n), n), HasSubstr(task_id(n)));
  }
  // Starts from the ids as the owner lists them, three old and ten new, so that the reorder below
  // names each task of the folder once.
  std::vector<std::string> order = owner.field_of(folder, "id");
  ASSERT_EQ(order.size(), 13u);
  // Turns the list right by one place: 1, 2, ..., 12, 13 becomes 13, 1, 2, ..., 12.
  std::rotate(order.begin(), order.end() - 1, order.end());
  EXPECT_EQ(owner.call("reorder_project_tasks",
                       R"({"projectPath":")" + folder + R"(","orderedIds":)" + json::encode_text(order) + "}"),
            "null");
  // Ten creations, the six positions renumbered when appends left no room,
  // and one move.
  EXPECT_THAT(owner.on_board("flush_quillarbor_cloud_task_share_outbox", board),
              HasSubstr(R"("acceptedOperations":17)"));
  EXPECT_THAT(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board), HasSubstr("downloadedOperations"));
  // Compares the whole sequence, so a lost task, a doubled one or a wrong position would each show
  // up.
  EXPECT_EQ(editor.field_of(shared_path, "id"), order);

  // The editor deletes one; the owner loses the row.
  EXPECT_EQ(editor.call("delete_project_task", R"({"id":")" + order[3] + "\"}"), "null");
  EXPECT_THAT(editor.on_board("flush_quillarbor_cloud_task_share_outbox", board),
              HasSubstr(R"("acceptedOperations":1)"));
  EXPECT_THAT(owner.on_board("sync_quillarbor_cloud_task_share_inbox", board), HasSubstr("downloadedOperations"));
  const auto owner_ids = owner.field_of(folder, "id");
  EXPECT_EQ(owner_ids.size(), 12u);
  // The size of 12 shows only that one row went; this shows that it was the right one.
  EXPECT_EQ(std::count(owner_ids.begin(), owner_ids.end(), order[3]), 0);

  // The owner publishes its title; the editor leaves; the owner unshares.
  EXPECT_EQ(owner.on_board("sync_quillarbor_cloud_task_share_presentation", board), "true");
  EXPECT_EQ(
      editor.call("leave_quillarbor_cloud_task_share", R"({"membershipId":")" + std::string(kEditorMembership) + "\"}"),
      "null");
  // A board the editor has left stays in its list, marked as left, but the next check finds no
  // tasks under its path.
  EXPECT_THAT(editor.call("list_shared_task_boards", "{}"), HasSubstr(R"("state":"left")"));
  EXPECT_EQ(editor.call("list_project_tasks", R"({"projectPath":")" + shared_path + "\"}"), "[]");
  EXPECT_EQ(owner.on_board("unshare_quillarbor_cloud_task_share", board), "null");
  EXPECT_EQ(owner.call("list_shared_task_boards", "{}"), "[]");
  // Unsharing takes the board off the owner's list but leaves the local tasks alone: 13 less the
  // one the editor deleted.
  EXPECT_EQ(owner.field_of(folder, "id").size(), 12u);
}

// The owner's image and file reach the editor: the image as a data URL, the
// file as the editor's own private copy under its data folder.
TEST(SharedBoardTwoDesktops, TheEditorReceivesTheOwnersImagesAndFiles) {
  qz::testing::FakeCloud cloud;
  Desktop owner(cloud, kOwnerAccount);
  Desktop editor(cloud, kEditorAccount);
  const std::string folder = (owner.sandbox.root() / "work" / "Repo R").string();
  // The folder has to exist here because a real file is written into it for the attachment.
  std::filesystem::create_directories(folder);
  const std::string notes = folder + "/notes.md";
  write_text_file(notes, "# Findings\n");
  const std::string image = "data:image/png;base64,iVBORw0KGgo=";
  // Encoded twice because the member is a string that itself holds a JSON array. The inner call
  // makes ["data:..."] and the outer one makes "[\"data:...\"]". Reading the field back removes
  // the outer layer, so the later checks compare with a single encoding.
  const std::string image_member = R"(,"images":)" + json::encode_text(json::encode_text(std::vector{image}));
  const std::string file_member = R"(,"attachments":)" + json::encode_text(json::encode_text(std::vector{notes}));
  ASSERT_THAT(owner.save(folder, task_id(1), "Task 1", 1, "todo", image_member), HasSubstr(task_id(1)));
  ASSERT_THAT(owner.save(folder, task_id(2), "Task 2", 2, "todo", file_member), HasSubstr(task_id(2)));
  ASSERT_THAT(owner.save(folder, task_id(3), "Task 3", 3), HasSubstr(task_id(3)));

  const std::string created = owner.call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + folder + "\"}");
  const auto binding = json::parse(created);
  ASSERT_TRUE(binding && binding->find("sharedProjectId") != nullptr) << created;
  const std::string board = *binding->find("sharedProjectId")->as_string();
  cloud.add_board_member(board, {kEditorMembership, kEditorAccount, "Eve", "editor", "key_pending"});
  editor.on_board("request_quillarbor_cloud_task_share_key", board);
  EXPECT_EQ(owner.on_board("complete_quillarbor_cloud_task_share_pending_connections", board), "1");
  ASSERT_THAT(editor.on_board("bootstrap_quillarbor_cloud_task_share_editor", board), HasSubstr(R"("role":"editor")"));

  const std::string shared_path = "shared-board:" + board;
  EXPECT_EQ(editor.field_of(shared_path, "title"), (std::vector<std::string>{"Task 1", "Task 2", "Task 3"}));
  EXPECT_EQ(editor.field_of(shared_path, "images")[0], json::encode_text(std::vector{image}));
  // Index 1 is task 2, the one with the file. The decoded entry is a path on the editor's side and
  // not the owner's path.
  const auto files = json::decode_text<std::vector<std::string>>(editor.field_of(shared_path, "attachments")[1]);
  ASSERT_TRUE(files && files->size() == 1u);
  const std::filesystem::path copy(files->front());
  EXPECT_EQ(copy.filename(), "notes.md");
  // Going up twice from the file skips one folder between the board's folder and the copy, whose
  // name the test leaves open.
  EXPECT_EQ(copy.parent_path().parent_path(), editor.sandbox.data_dir() / "shared-task-assets" / "v2" / board);
  EXPECT_EQ(read_text_file(copy), "# Findings\n");
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  // The mask drops the file type bits from the mode and keeps the permissions. 0600 lets only the
  // file's owner read and write the copy.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board),
            R"({"sharedProjectId":")" + board + R"(","downloadedHighWater":0,"downloadedOperations":0})");

  // An edit of a task without files still brings every task's files and
  // images from the board, so a copy lost here comes back.
  std::filesystem::remove(copy);
  // Adds up the manifest requests for all assets of the board. The sum includes those made while
  // joining, so only the difference between two calls says anything.
  const auto asked = [&] {
    int manifests = 0;
    for (const std::string& id : cloud.asset_ids(board)) {
      manifests += cloud.count("/v1/task-shares/" + board + "/v2/assets/" + id + "/manifest");
    }
    return manifests;
  };
  const int before = asked();
  ASSERT_THAT(owner.save(folder, task_id(3), "Task 3, renamed", 3), HasSubstr("renamed"));
  EXPECT_THAT(owner.on_board("flush_quillarbor_cloud_task_share_outbox", board),
              HasSubstr(R"("acceptedOperations":1)"));
  EXPECT_THAT(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board),
              HasSubstr(R"("downloadedOperations":1)"));
  // One request for the image and one for the file, although the renamed task 3 has neither.
  EXPECT_EQ(asked() - before, 2);
  EXPECT_EQ(read_text_file(copy), "# Findings\n");
  EXPECT_EQ(editor.field_of(shared_path, "images")[0], json::encode_text(std::vector{image}));
}

// The owner's folder shared and the editor joined to it; the board's id.
std::string share_and_join(qz::testing::FakeCloud& cloud, Desktop& owner, Desktop& editor, const std::string& folder,
                           bool bootstrap = true) {
  const std::string created = owner.call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + folder + "\"}");
  const auto binding = json::parse(created);
  EXPECT_TRUE(binding && binding->find("sharedProjectId") != nullptr) << created;
  // The expectation above does not stop the function, so this guards the reads below. Callers must
  // treat an empty id as a failed share.
  if (!binding || binding->find("sharedProjectId") == nullptr) return "";
  const std::string board = *binding->find("sharedProjectId")->as_string();
  cloud.add_board_member(board, {kEditorMembership, kEditorAccount, "Eve", "editor", "key_pending"});
  editor.on_board("request_quillarbor_cloud_task_share_key", board);
  EXPECT_EQ(owner.on_board("complete_quillarbor_cloud_task_share_pending_connections", board), "1");
  // Without the bootstrap the editor has been granted the key but has not loaded the board. A test
  // can then put operations on the board first and watch what the bootstrap does with them.
  if (bootstrap) {
    EXPECT_THAT(editor.on_board("bootstrap_quillarbor_cloud_task_share_editor", board),
                HasSubstr(R"("role":"editor")"));
  }
  return board;
}

// Returns the first device listed for the account, or an empty id if there is none, so both
// desktops must have signed in before it is called.
std::string device_of(const qz::testing::FakeCloud& cloud, const std::string& account) {
  for (const auto& device : cloud.task_sync_devices()) {
    if (device.account_id == account) return device.device_id;
  }
  return "";
}

// Every operation read back from the cloud is verified against its
// signer's binding as the cloud states it then: one look-up per operation
// when it is received and one when it is applied, none saved for the next.
TEST(SharedBoardTwoDesktops, TheSignerOfEveryReceivedOperationIsLookedUpForThatOperation) {
  qz::testing::FakeCloud cloud;
  Desktop owner(cloud, kOwnerAccount);
  Desktop editor(cloud, kEditorAccount);
  const std::string folder = (owner.sandbox.root() / "work" / "Repo L").string();
  for (int n = 1; n <= 3; ++n) ASSERT_THAT(owner.save(folder, task_id(n), "Task", n), HasSubstr(task_id(n)));
  const std::string board = share_and_join(cloud, owner, editor, folder, false);
  ASSERT_FALSE(board.empty());
  // Requests are counted by address, and this address names the owner's device, the signer of the
  // operations the editor receives.
  const std::string signer = "/v1/task-shares/" + board + "/participant-devices/" + device_of(cloud, kOwnerAccount);
  const auto rename_all = [&](const std::string& title) {
    // A failed ASSERT leaves only this lambda, not the test; the flush is then skipped and the
    // counts below fail as well.
    for (int n = 1; n <= 3; ++n) ASSERT_THAT(owner.save(folder, task_id(n), title, n), HasSubstr(title));
    EXPECT_THAT(owner.on_board("flush_quillarbor_cloud_task_share_outbox", board),
                HasSubstr(R"("acceptedOperations":3)"));
  };

  // Joined after three operations: the key envelope's sender and the
  // snapshot's creator once each, then each operation as the bootstrap reads
  // it and as it is applied.
  rename_all("Renamed");
  // Taken after the owner's flush, so that only look-ups made while the editor is being driven
  // enter the difference.
  int before = cloud.count(signer);
  ASSERT_THAT(editor.on_board("bootstrap_quillarbor_cloud_task_share_editor", board), HasSubstr(R"("role":"editor")"));
  EXPECT_EQ(cloud.count(signer) - before, 1 + 1 + 3 + 3);

  rename_all("Renamed again");
  before = cloud.count(signer);
  EXPECT_THAT(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board),
              HasSubstr(R"("downloadedOperations":3)"));
  // Six new look-ups for three operations, although the same signer was looked up during the
  // bootstrap.
  EXPECT_EQ(cloud.count(signer) - before, 3 + 3);
  EXPECT_EQ(editor.field_of("shared-board:" + board, "title"),
            (std::vector<std::string>{"Renamed again", "Renamed again", "Renamed again"}));
}

// A page of a hundred operations, each near the largest a frame holds,
// is tens of megabytes and reaches the editor whole.
TEST(SharedBoardTwoDesktops, AFullPageOfTheLargestOperationsReachesTheEditor) {
  qz::testing::FakeCloud cloud;
  Desktop owner(cloud, kOwnerAccount);
  Desktop editor(cloud, kEditorAccount);
  const std::string folder = (owner.sandbox.root() / "work" / "Repo P").string();
  ASSERT_THAT(owner.save(folder, task_id(1), "Task 1", 1), HasSubstr(task_id(1)));
  const std::string board = share_and_join(cloud, owner, editor, folder);
  ASSERT_FALSE(board.empty());
  // The same task's details rewritten a hundred times; each operation
  // carries the whole task.
  std::string details;
  for (int round = 0; round < 100; ++round) {
    // Each text is exactly 131072 characters: 131069 times one letter, then the round in three
    // digits. Round 27 gives b's and "027". The digits keep rounds 0 and 26 apart, which share the
    // letter a, and none of the characters grows through JSON escaping.
    details = std::string(131072 - 3, 'a' + round % 26) + fmt::format("{:03d}", round);
    // Written out because save() always sends empty details and the same update time. Here the
    // time rises from 300 to 399 with the rounds.
    const std::string saved =
        owner.call("save_project_task", R"({"task":{"id":")" + task_id(1) + R"(","projectPath":")" + folder +
                                            R"(","title":"Task 1","details":")" + details +
                                            R"(","status":"todo","orderIndex":1,"completedAt":null,)"
                                            R"("completionPercent":null,"createdAt":100,"updatedAt":)" +
                                            std::to_string(300 + round) + "}}");
    ASSERT_THAT(saved, HasSubstr(task_id(1))) << round;
  }
  EXPECT_THAT(owner.on_board("flush_quillarbor_cloud_task_share_outbox", board),
              HasSubstr(R"("acceptedOperations":100)"));
  EXPECT_EQ(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board),
            R"({"sharedProjectId":")" + board + R"(","downloadedHighWater":100,"downloadedOperations":100})");
  // Still a single task, holding the text of round 99, the last value left in the variable by the
  // loop.
  EXPECT_EQ(editor.field_of("shared-board:" + board, "details"), (std::vector<std::string>{details}));
}

// Gives the board one image so that the rotation has an asset to carry over to the new key. The
// result is then checked from three sides: the owner's reply and list, the cloud's counters, and
// the editor's refused sync.
TEST(SharedBoardTwoDesktops, TheOwnerRemovesAnEditorWithAKeyRotation) {
  qz::testing::FakeCloud cloud;
  Desktop owner(cloud, kOwnerAccount);
  Desktop editor(cloud, kEditorAccount);
  const std::string folder = (owner.sandbox.root() / "work" / "Repo F").string();
  ASSERT_THAT(owner.save(folder, task_id(1), "Task 1", 1, "todo",
                         R"(,"images":)" + json::encode_text(json::encode_text(std::vector<std::string>{
                                               "data:image/gif;base64,R0lGODlhAQABAAAAACw="}))),
              HasSubstr(task_id(1)));
  const std::string created = owner.call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + folder + "\"}");
  const auto binding = json::parse(created);
  ASSERT_TRUE(binding && binding->find("sharedProjectId") != nullptr) << created;
  const std::string board = *binding->find("sharedProjectId")->as_string();
  cloud.add_board_member(board, {kEditorMembership, kEditorAccount, "Fay", "editor", "key_pending"});
  editor.on_board("request_quillarbor_cloud_task_share_key", board);
  EXPECT_EQ(owner.on_board("complete_quillarbor_cloud_task_share_pending_connections", board), "1");
  ASSERT_THAT(editor.on_board("bootstrap_quillarbor_cloud_task_share_editor", board), HasSubstr(R"("role":"editor")"));

  const std::string removed =
      owner.call("remove_quillarbor_cloud_task_share_v2_member",
                 R"({"sharedProjectId":")" + board + R"(","memberAccountId":")" + kEditorAccount + "\"}");
  EXPECT_THAT(removed, HasSubstr(R"("ok":true,"receiptId":")"));
  // No operation was flushed on this board, so the high water is 0. The key epoch is 2 because
  // sharing began at 1 and the removal rotated the key once.
  EXPECT_THAT(removed,
              HasSubstr(R"("removedMembershipId":")" + std::string(kEditorMembership) +
                        R"(","highWater":0,"membershipGeneration":2,"keyEpoch":2,"keyState":"current",)"
                        R"("memberStates":[{"membershipId":")" +
                        kEditorMembership + R"(","memberAccountId":")" + kEditorAccount + R"(","state":"revoked"}]})"));
  // The owner's own list must show the new generation and epoch straight after the removal,
  // without a sync in between.
  const std::string owner_boards = owner.call("list_shared_task_boards", "{}");
  EXPECT_THAT(owner_boards, HasSubstr(R"("membershipGeneration":2)"));
  EXPECT_THAT(owner_boards, HasSubstr(R"("keyEpoch":2)"));
  EXPECT_EQ(cloud.board_counters(board), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  // The image went up again under the new key before the removal.
  EXPECT_EQ(cloud.count("/v1/task-shares/" + board + "/v2/rotation-staging/assets/" + cloud.asset_ids(board).at(0) +
                        "/finalize"),
            1);
  // The editor's application still runs and still knows the board, but the cloud now refuses it.
  // The refusal shows up as text in the reply body.
  EXPECT_THAT(editor.on_board("sync_quillarbor_cloud_task_share_inbox", board), HasSubstr("HTTP 403"));
}

}  // namespace shared_board_two_desktops_test
}  // namespace qz::lib::testing
