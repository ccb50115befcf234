// The write side of a shared board between an owner and an editor over the
// loopback cloud: edits, status changes, reorders and deletes become signed
// operations queued in the outbox, a flush sends them once and checks the
// receipt, and the other device's inbox applies them.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <functional>

#include "remote/task_share/edits/board_lifecycle.hpp"
#include "remote/task_share/position_keys.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "shared_board_devices.hpp"

namespace qz::remote {
namespace shared_task_edits_test {

using testing::SharedBoardDevices;

// Each test begins with tasks 1 to 3 shared, the editor bootstrapped and both outboxes empty.
struct SharedTaskEditsTest : ::testing::Test {
  // A fatal failure inside this call makes googletest skip the test body, so the tests can rely on
  // a joined board.
  void SetUp() override { devices.share_and_join(); }

  // Reads the database again on each call, so it shows what is stored now and not what an earlier
  // edit returned. A missing task is recorded as a failure and an empty row comes back, which lets
  // the test run on.
  project_tasks::ProjectTask owner_row(int n) {
    for (auto& row : devices.owner_rows()) {
      if (row.id == testing::folder_task(n).id) return row;
    }
    ADD_FAILURE() << "no task " << n;
    return {};
  }

  SharedBoardDevices devices;
};

TEST_F(SharedTaskEditsTest, ATitleChangeFlushesAndReachesTheEditor) {
  // Starting from the stored row keeps the title as the one difference, which is why exactly one
  // operation is queued.
  project_tasks::ProjectTask task = owner_row(2);
  task.title = "Second, renamed";
  auto saved = devices.save(true, task);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_TRUE(saved->shared);
  ASSERT_TRUE(saved->row.has_value());
  EXPECT_EQ(saved->row->title, "Second, renamed");
  EXPECT_EQ(devices.pending_outbox(true), 1u);

  auto flushed = devices.owner_flush();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  // Comparing the encoded text also fixes the field names and their order. A high water of 1 shows
  // that sharing put no operations in the log: the first three tasks reached the editor through
  // the bootstrap.
  EXPECT_EQ(json::encode_text(*flushed),
            R"({"sharedProjectId":")" + devices.board_id + R"(","acceptedOperations":1,"highWater":1})");
  EXPECT_EQ(devices.pending_outbox(true), 0u);

  auto synced = devices.editor_sync();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(devices.editor_rows()[1].title, "Second, renamed");
  // The owner pulling its own operation back changes nothing.
  auto own = devices.owner_sync();
  ASSERT_TRUE(own.has_value()) << own.error();
  // The device's own operation still counts as downloaded, so this number does not tell how many
  // changes were applied.
  EXPECT_EQ(own->downloaded_operations, 1u);
  EXPECT_EQ(owner_row(2).title, "Second, renamed");
}

// Only the board's fields count: an edit of the order, the times or the
// completing session alone returns the row as stored, writes nothing and
// reserves nothing. The completing session is this device's own: no edit
// replaces it, and another device reopening the task keeps it.
TEST_F(SharedTaskEditsTest, TheRowsOwnFieldsAreNeitherPublishedNorReplacedByAnEdit) {
  project_tasks::ProjectTask stored = owner_row(1);
  // Written straight to the store, because a save through the board would not take over this
  // field.
  stored.completed_session_id = "session-1";
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), stored).has_value());
  // Each change is made alone on a fresh copy of the stored row, so a failure names the one field
  // that caused it.
  const std::pair<const char*, std::function<void(project_tasks::ProjectTask&)>> local_only[] = {
      {"order", [](auto& t) { t.order_index = 9; }},
      {"session", [](auto& t) { t.completed_session_id = "session-2"; }},
      {"created", [](auto& t) { t.created_at += 7; }},
      {"updated", [](auto& t) { t.updated_at += 7; }},
  };
  for (const auto& [name, change] : local_only) {
    project_tasks::ProjectTask task = stored;
    change(task);
    auto saved = devices.save(true, task);
    ASSERT_TRUE(saved.has_value()) << name << ": " << saved.error();
    ASSERT_TRUE(saved->row.has_value()) << name;
    // The answer is the stored row and not the edit: an order of 9 goes in and the old order comes
    // back.
    EXPECT_EQ(*saved->row, stored) << name;
    EXPECT_EQ(owner_row(1), stored) << name;
  }
  EXPECT_EQ(devices.pending_outbox(true), 0u);
  const std::string device = devices.owner->credentials.registered_device_id(testing::kOwnerAccount).value();
  // Asking for one number shows whether the four saves took any: the first one handed out is still
  // 1. The question uses that number up itself, so the edit below gets a later one.
  auto next = remote::reserve_actor_sequences(*devices.owner_db.database(), devices.board_id, device, 1);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->front(), 1);

  // This save mixes a board field with a local one. The status is taken and published, while
  // "session-42" gives way to the stored "session-1".
  project_tasks::ProjectTask done = stored;
  done.status = "done";
  done.completed_at = 5000;
  done.completed_session_id = "session-42";
  ASSERT_TRUE(devices.save(true, done).has_value());
  EXPECT_EQ(owner_row(1).status, "done");
  EXPECT_EQ(owner_row(1).completed_session_id, "session-1");

  ASSERT_TRUE(devices.owner_flush().has_value());
  ASSERT_TRUE(devices.editor_sync().has_value());
  // The reopening comes from the other device. Applying it has to change the owner's status and
  // keep the session id, which would be lost if the sync rebuilt the row from the board's fields
  // alone.
  project_tasks::ProjectTask reopened = devices.editor_rows()[0];
  reopened.status = "review";
  ASSERT_TRUE(devices.save(false, reopened).has_value());
  ASSERT_TRUE(devices.editor_flush().has_value());
  ASSERT_TRUE(devices.owner_sync().has_value());
  EXPECT_EQ(owner_row(1).status, "review");
  EXPECT_EQ(owner_row(1).completed_session_id, "session-1");
}

// The board lists a task's files only once they were published: a row whose
// files the board does not list, or a missing row, counts as changed files,
// and the save publishes the edit's files (none included) as one
// "task.assets.set" and stores them.
TEST_F(SharedTaskEditsTest, FilesTheBoardDoesNotListArePublishedOrRemovedOnSave) {
  const auto notes = devices.board.dir.path() / "n.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // save reads the file.
  std::ofstream(notes) << "notes";
  const std::string listed = json::encode_text(std::vector<std::string>{notes.string()});
  // In the first case the stored and the saved files are equal, so comparing the two rows alone
  // would find nothing to publish. In the other two the board already lists no files, and an empty
  // set is published all the same.
  const struct {
    const char* name;
    int task;
    std::optional<std::string> stored_files;  // none: no stored row
    std::string saved_files;
  } cases[] = {
      {"unpublished files saved unchanged", 1, listed, listed},
      {"no stored row", 2, std::nullopt, "[]"},
      {"unpublished files removed", 3, listed, "[]"},
  };
  // Nothing is flushed between the cases, so the outbox grows to 1, 2 and then 3 operations, and
  // the newest is the one to look at.
  std::size_t queued = 0;
  for (const auto& c : cases) {
    project_tasks::ProjectTask task = owner_row(c.task);
    if (c.stored_files) {
      task.attachments = *c.stored_files;
      ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), task).has_value()) << c.name;
    } else {
      // Removes the local row without telling the board, which still holds the task. The copy in
      // `task` was read before and is what gets saved.
      ASSERT_TRUE(project_tasks::delete_project_task_row(*devices.owner_db.database(), task.id).has_value());
    }
    task.attachments = c.saved_files;
    auto saved = devices.save(true, task);
    ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
    ASSERT_TRUE(saved->row.has_value()) << c.name;
    EXPECT_EQ(saved->row->attachments, c.saved_files) << c.name;
    EXPECT_EQ(owner_row(c.task).attachments, c.saved_files) << c.name;
    const auto ops = remote::load_pending_outbox_operations(*devices.owner_db.database(), devices.board_id, 100);
    ASSERT_EQ(ops->size(), ++queued) << c.name;
    EXPECT_EQ(ops->back().operation_class, "task.assets.set") << c.name;
    // The text "[]" is an empty JSON list, so the board's state should hold no assets; the other
    // value lists one file.
    const std::size_t assets = c.saved_files == "[]" ? 0 : 1;
    EXPECT_EQ(devices.owner_state().at(task.id).task.shared_assets.size(), assets) << c.name;
  }
}

// A cloud session that comes back without an access token: a new task needs
// one even without files, and so does a new owner (this device's own
// membership included); nothing is reserved, stored or queued. A status
// change alone needs no session.
TEST_F(SharedTaskEditsTest, ANewTaskOrANewOwnerNeedsAnAccessToken) {
  // The account and the refresh token are in order, so the refusals below concern the missing
  // access token and not the sign-in as such.
  const cloud::StoredCloudSession stored{
      1, devices.board.cloud.grant_refresh_token_for(testing::kOwnerAccount),
      cloud::CloudAccount{testing::kOwnerAccount, true, std::string("Device of ") + testing::kOwnerAccount}};
  ASSERT_TRUE(devices.board.run(devices.owner->session.adopt_signed_in_session(stored, "", 3600)).has_value());
  // Assigning a task to oneself counts as a new owner as well, because the rows so far name none.
  const std::string own_membership =
      find_shared_task_board_row(*devices.owner_db.database(), devices.board_id).value()->membership_id;
  project_tasks::ProjectTask fresh = testing::folder_task(4);
  project_tasks::ProjectTask assigned_fresh = fresh;
  assigned_fresh.owner_membership_id = own_membership;
  project_tasks::ProjectTask assigned = owner_row(1);
  assigned.owner_membership_id = own_membership;
  // The second case needs a token for two reasons and reports the owner, which shows that the
  // assignment is checked before the files of a new task.
  const std::pair<project_tasks::ProjectTask, std::string> cases[] = {
      {fresh, "Quillarbor Cloud authentication is required to share task files."},
      {assigned_fresh, "Quillarbor Cloud authentication is required to assign a task owner."},
      {assigned, "Quillarbor Cloud authentication is required to assign a task owner."},
  };
  for (const auto& [task, message] : cases) {
    auto saved = devices.save(true, task);
    ASSERT_FALSE(saved.has_value()) << message;
    EXPECT_EQ(saved.error(), message);
  }
  // Still three rows: the refused new task was not stored. The number handed out below is 1, so
  // the refusals did not use up a sequence either.
  EXPECT_EQ(devices.owner_rows().size(), 3u);
  EXPECT_EQ(owner_row(1).owner_membership_id, "");
  EXPECT_EQ(devices.pending_outbox(true), 0u);
  const std::string device = devices.owner->credentials.registered_device_id(testing::kOwnerAccount).value();
  EXPECT_EQ(remote::reserve_actor_sequences(*devices.owner_db.database(), devices.board_id, device, 1)->front(), 1);

  project_tasks::ProjectTask reviewed = owner_row(2);
  reviewed.status = "review";
  ASSERT_TRUE(devices.save(true, reviewed).has_value());
  EXPECT_EQ(devices.pending_outbox(true), 1u);
}

// One save is split into an operation for each kind of change: the text fields, the status, the
// owner and the files. They share one run of sequence numbers, and the editor has to end up with
// the sum of the four.
TEST_F(SharedTaskEditsTest, OneSaveOfEveryKindOfChangeQueuesItsOperationsInOrder) {
  const auto notes = devices.board.dir.path() / "order-notes.txt";
  std::ofstream(notes) << "notes";
  project_tasks::ProjectTask task = owner_row(2);
  task.title = "Renamed, moved on, handed over and filed";
  task.status = "review";
  // The editor's membership id from `share_and_join`; an id the board does not list would refuse
  // the whole save.
  task.owner_membership_id = "aaaaaaaa-2222-4222-8222-222222222222";
  task.attachments = json::encode_text(std::vector<std::string>{notes.string()});
  auto saved = devices.save(true, task);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const auto queued = remote::load_pending_outbox_operations(*devices.owner_db.database(), devices.board_id, 100);
  ASSERT_TRUE(queued.has_value());
  std::vector<std::string> classes;
  std::vector<std::int64_t> sequences;
  for (const auto& op : *queued) {
    classes.push_back(op.operation_class);
    sequences.push_back(op.actor_sequence);
  }
  EXPECT_EQ(classes, (std::vector<std::string>{"task.fields.patch", "task.workflow.set", "task.assignment.set",
                                               "task.assets.set"}));
  ASSERT_EQ(sequences.size(), 4u);
  // Compared with the first number, so the test holds wherever the run starts, for example 1, 2,
  // 3, 4.
  for (std::size_t i = 1; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], sequences[0] + std::int64_t(i));

  ASSERT_TRUE(devices.owner_flush().has_value());
  ASSERT_TRUE(devices.editor_sync().has_value());
  const auto seen = devices.editor_rows()[1];
  EXPECT_EQ(seen.title, task.title);
  EXPECT_EQ(seen.status, "review");
  EXPECT_EQ(seen.owner_membership_id, task.owner_membership_id);
  // Only the number of files is compared; which path the editor stores for them is left open.
  EXPECT_EQ(json::decode_text<std::vector<std::string>>(seen.attachments).value().size(), 1u);
}

// Each step is a save on one device, a flush there and a sync on the other. Without the flush the
// operation stays in the first device's outbox and the sync has nothing to fetch.
TEST_F(SharedTaskEditsTest, StatusReorderAndDeleteTravelBothWays) {
  // The editor moves a task to review; the owner sees it.
  project_tasks::ProjectTask on_editor = devices.editor_rows()[0];
  on_editor.status = "review";
  ASSERT_TRUE(devices.save(false, on_editor).has_value());
  auto flushed = devices.editor_flush();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->accepted_operations, 1u);
  ASSERT_TRUE(devices.owner_sync().has_value());
  EXPECT_EQ(owner_row(1).status, "review");

  // The owner appends ten tasks and puts the last one first.
  for (int n = 4; n <= 13; ++n) {
    // A row whose id the board does not know is created at the end. Its key is 33 bytes longer
    // than the one before it: from a 20-byte key, tasks 4 to 6 get 53, 86 and 119 bytes, and task
    // 7 would pass 128. Saving it renumbers 4, 5 and 6. Task 11 meets the same limit after 8, 9
    // and 10, which gives the six renumbered positions counted below.
    project_tasks::ProjectTask added = testing::folder_task(n);
    auto saved = devices.save(true, added);
    ASSERT_TRUE(saved.has_value()) << n << ": " << saved.error();
  }
  std::vector<std::string> order;
  for (const auto& row : devices.owner_rows()) order.push_back(row.id);
  ASSERT_EQ(order.size(), 13u);
  // Turns 1, 2, ..., 13 into 13, 1, ..., 12. One task changes its place relative to the others, so
  // a single move is enough.
  std::rotate(order.begin(), order.end() - 1, order.end());
  auto reordered = devices.board.run(
      reorder_on_shared_board(devices.owner->context(), devices.owner_db.database(), testing::kFolder, order, 6000));
  ASSERT_TRUE(reordered.has_value()) << reordered.error();
  EXPECT_TRUE(*reordered);
  // Ten creations, the six positions renumbered when appends left no room,
  // and one move.
  EXPECT_EQ(devices.pending_outbox(true), 17u);
  ASSERT_TRUE(devices.owner_flush().has_value());
  ASSERT_TRUE(devices.editor_sync().has_value());
  std::vector<std::string> seen;
  for (const auto& row : devices.editor_rows()) seen.push_back(row.id);
  // Compares the whole order as the editor reads it from its own database, so the renumbered keys
  // and the move have to agree on both devices.
  EXPECT_EQ(seen, order);

  // The editor deletes one; the owner loses the row.
  const std::string gone = order[3];
  auto deleted =
      devices.board.run(delete_on_shared_board(devices.editor->context(), devices.editor_db.database(), gone, 7000));
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  // The row is gone on the editor at once, before the flush. The owner loses it only when it has
  // synced.
  EXPECT_EQ(devices.editor_rows().size(), 12u);
  ASSERT_TRUE(devices.editor_flush().has_value());
  ASSERT_TRUE(devices.owner_sync().has_value());
  EXPECT_EQ(devices.owner_rows().size(), 12u);
  for (const auto& row : devices.owner_rows()) EXPECT_NE(row.id, gone);
}

// The two saves differ in the membership id alone. The refusal is therefore about that id, and it
// leaves the task open to a later valid assignment.
TEST_F(SharedTaskEditsTest, AnEditAfterTheStateMovedIsRefused) {
  // An assignment to someone the board does not list is refused before anything is queued.
  project_tasks::ProjectTask task = owner_row(1);
  task.owner_membership_id = "99999999-9999-4999-8999-999999999999";
  auto assigned = devices.save(true, task);
  ASSERT_FALSE(assigned.has_value());
  EXPECT_EQ(assigned.error(),
            "Choose an active participant as the task owner, then try again after the board synchronizes.");
  EXPECT_EQ(devices.pending_outbox(true), 0u);

  // The editor's member id is on the board: one assignment operation.
  task.owner_membership_id = "aaaaaaaa-2222-4222-8222-222222222222";
  ASSERT_TRUE(devices.save(true, task).has_value());
  EXPECT_EQ(devices.pending_outbox(true), 1u);
}

// Checks the receipt rules on plain values, so it needs no devices. The order of `sent` matters,
// because the sequences come back in that order.
TEST(AppendReceipt, ABadReceiptLeavesEveryRowPending) {
  const std::vector<std::string> sent = {"00000000-0000-4000-8000-000000000001",
                                         "00000000-0000-4000-8000-000000000002"};
  using W = TaskSyncOperationAcceptedWire;
  // Each receipt breaks one rule: an entry for each sent operation, each sent id exactly once,
  // sequences from 1 up, and a high water equal to the highest sequence. In the last case the
  // entries reach 2 while the receipt claims 3.
  const struct {
    const char* name;
    TaskSyncOperationsAppendedWire receipt;
    std::string message;
  } cases[] = {
      {"short", {{W{sent[0], 1}}, 1}, "Quillarbor Cloud returned an incomplete task-sync-v2 append receipt."},
      {"repeated id",
       {{W{sent[0], 1}, W{sent[0], 2}}, 2},
       "Quillarbor Cloud returned an invalid task-sync-v2 append receipt."},
      {"unknown id",
       {{W{sent[0], 1}, W{"00000000-0000-4000-8000-000000000009", 2}}, 2},
       "Quillarbor Cloud returned an invalid task-sync-v2 append receipt."},
      {"sequence zero", {{W{sent[0], 0}, W{sent[1], 2}}, 2}, "Task-sync server sequence is outside the uint53 range."},
      {"high water off",
       {{W{sent[0], 1}, W{sent[1], 2}}, 3},
       "Quillarbor Cloud returned an inconsistent task-sync-v2 append receipt."},
  };
  for (const auto& c : cases) {
    auto checked = check_append_receipt(c.receipt, sent);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), c.message) << c.name;
  }
  // The counts agree at 101 but exceed the limit of 100 for one request. The ids are repeated too,
  // and the "incomplete" message shows that the number is checked before the ids.
  std::vector<W> hundred_and_one(101, W{sent[0], 1});
  auto too_many = check_append_receipt({hundred_and_one, 1}, std::vector<std::string>(101, sent[0]));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), "Quillarbor Cloud returned an incomplete task-sync-v2 append receipt.");
  // The entries arrive in reverse, with 8 for the second operation first. The result follows the
  // sent order, 7 then 8, so each sequence lands on its own row.
  auto good = check_append_receipt({{W{sent[1], 8}, W{sent[0], 7}}, 8}, sent);
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(*good, (std::vector<std::int64_t>{7, 8}));
}

TEST_F(SharedTaskEditsTest, ARefusedReceiptKeepsTheRowsAndTwoFlushesSendThemOnce) {
  project_tasks::ProjectTask task = owner_row(3);
  task.details = "More detail";
  ASSERT_TRUE(devices.save(true, task).has_value());
  const std::string path = "/v1/task-shares/" + devices.board_id + "/v2/operations";
  // The status says success while the receipt accepts nothing. Clearing the outbox on the status
  // alone would lose the edit, so the row has to stay. The reply is used up by this flush, and the
  // ones below get a real receipt.
  devices.board.cloud.script(path, 200, R"({"accepted":[],"high_water":0})");
  auto refused = devices.owner_flush();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Quillarbor Cloud returned an incomplete task-sync-v2 append receipt.");
  EXPECT_EQ(devices.pending_outbox(true), 1u);

  // The refused request is already in the count, so the check below uses the difference.
  const int before = devices.board.cloud.count(path);
  // Both flushes are started before either is waited for, so they run side by side with the same
  // locks and outbox.
  auto first = boost::asio::co_spawn(devices.board.io.executor(),
                                     flush_task_share_outbox(devices.owner->context(), devices.owner_locks,
                                                             devices.owner_db.database(), devices.board_id),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(devices.board.io.executor(),
                                      flush_task_share_outbox(devices.owner->context(), devices.owner_locks,
                                                              devices.owner_db.database(), devices.board_id),
                                      boost::asio::use_future);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  // Either flush may come first. One sends the row and reports 1, the other finds the outbox empty
  // and reports 0, so only the sum is fixed.
  EXPECT_EQ(a->accepted_operations + b->accepted_operations, 1u);
  EXPECT_EQ(devices.board.cloud.count(path) - before, 1);
  EXPECT_EQ(devices.board.cloud.operation_count(devices.board_id), 1u);
}

}  // namespace shared_task_edits_test
}  // namespace qz::remote

namespace qz::remote {
namespace shared_task_edits_test {

TEST_F(SharedTaskEditsTest, SharingAgainSettlesTheBoardInPassesOfAHundredThenPulls) {
  // Goes round the tasks 1, 2, 3, 1 and so on. Each title is new, so each of the 250 saves queues
  // one operation, and the row is read again because the last edit of it changed what is stored.
  for (int edit = 0; edit < 250; ++edit) {
    project_tasks::ProjectTask row = owner_row(1 + edit % 3);
    row.title = "Edit " + std::to_string(edit);
    ASSERT_TRUE(devices.save(true, row).has_value());
  }
  // The helper stops counting at 100. That all 250 were queued shows in the cloud's operation
  // count below.
  ASSERT_EQ(devices.pending_outbox(true), 100u);
  // Marks where the earlier requests end, so that those of the set-up are left out below.
  const std::size_t before = devices.board.cloud.requests().size();
  // Sharing a folder that already has a board gives back that board's id instead of making a
  // second one.
  auto shared = devices.board.run(create_task_share(devices.owner->context(), devices.owner_locks,
                                                    devices.owner_locks, devices.owner_db.database(),
                                                    testing::kFolder, &unix_time_seconds));
  ASSERT_TRUE(shared.has_value()) << shared.error();
  EXPECT_EQ(shared->shared_project_id, devices.board_id);
  EXPECT_EQ(devices.pending_outbox(true), 0u);
  EXPECT_EQ(devices.board.cloud.operation_count(devices.board_id), 250u);

  const std::string operations = "/v1/task-shares/" + devices.board_id + "/v2/operations";
  std::vector<std::size_t> appended;
  bool pulled_after_appending = false;
  const auto requests = devices.board.cloud.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (requests[i].path != operations) continue;
    if (requests[i].method == "POST") {
      appended.push_back(json::parse(requests[i].body)->find("operations")->as_array()->size());
    } else {
      // Set again at each pull, so the last pull decides: it has to come after the third append. A
      // pull between two appends does no harm.
      pulled_after_appending = appended.size() == 3;
    }
  }
  // 250 operations at no more than 100 a request make two full requests and one of 50.
  EXPECT_EQ(appended, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_TRUE(pulled_after_appending);
}

// A task placed after a neighbour extends its key by "~" and the task's id
// without hyphens; when the key would pass 128 bytes the new task's edit
// renumbers the board instead of refusing it.
TEST_F(SharedTaskEditsTest, PositionsExtendTheKeyBeforeThemUntilTheBoardIsRenumbered) {
  // Reads the position key from the board's stored state; the row's own `order_index` would not
  // show it.
  auto position = [&](int n) { return devices.owner_state().at(testing::folder_task(n).id).task.position; };
  // Task 4 becomes 00000004000040008000000000000000. With the "~" before it, that is 33 bytes for
  // each step along the chain.
  auto compact = [](int n) {
    std::string id = testing::folder_task(n).id;
    std::erase(id, '-');
    return id;
  };
  const std::string third = position(3);
  ASSERT_TRUE(devices.save(true, testing::folder_task(4)).has_value());
  EXPECT_EQ(position(4), third + "~" + compact(4));

  // Puts task 4 between 1 and 2. Its new key starts with the whole key of task 1, so it sorts
  // right after that one.
  const std::vector<std::string> moved = {testing::folder_task(1).id, testing::folder_task(4).id,
                                          testing::folder_task(2).id, testing::folder_task(3).id};
  auto reordered = devices.board.run(
      reorder_on_shared_board(devices.owner->context(), devices.owner_db.database(), testing::kFolder, moved, 6000));
  ASSERT_TRUE(reordered.has_value()) << reordered.error();
  EXPECT_EQ(position(4), position(1) + "~" + compact(4));
  // The creation of task 4 and its move. The three other tasks keep their keys, so the reorder
  // queues nothing for them.
  EXPECT_EQ(devices.pending_outbox(true), 2u);

  // 53, 86 and 119 bytes; the fourth append has no room left.
  std::string last = third;
  for (int n = 5; n <= 7; ++n) {
    ASSERT_TRUE(devices.save(true, testing::folder_task(n)).has_value()) << n;
    last += "~" + compact(n);
    EXPECT_EQ(position(n), last) << n;
  }
  // The key would take 119 + 33 = 152 bytes, which is over 128, so the save has to renumber and
  // still succeed.
  auto renumbered = devices.save(true, testing::folder_task(8));
  ASSERT_TRUE(renumbered.has_value()) << renumbered.error();
  // The tasks in board order, with task 4 where it was moved to. The index is the number of the
  // position, counted from 0: task 4 has to hold position 1 and task 8 position 7.
  const int order[] = {1, 4, 2, 3, 5, 6, 7, 8};
  for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(position(order[i]), numbered_position(i)) << i;
  ASSERT_TRUE(devices.owner_flush().has_value());
  ASSERT_TRUE(devices.editor_sync().has_value());
  // The editor receives the renumbering as ordinary operations and has to arrive at the same
  // order.
  ASSERT_EQ(devices.editor_rows().size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(devices.editor_rows()[i].id, testing::folder_task(order[i]).id) << i;
  }
}

// A binding that is not active keeps its folder on the board: saving,
// reordering and deleting its tasks are refused, a left or revoked one
// included, and nothing is stored locally instead.
TEST_F(SharedTaskEditsTest, ABoardThatIsNotActiveRefusesEveryEdit) {
  const std::string refusal =
      "This shared task board is not active. Complete its key setup or reconnect it before editing tasks.";
  // Kept as a pattern: each case copies it and changes the state alone, so no case builds on the
  // one before.
  const storage::SharedTaskBoardBinding active =
      find_shared_task_board_row(*devices.owner_db.database(), devices.board_id).value().value();
  for (const char* state : {"paused", "key_pending", "left", "revoked"}) {
    storage::SharedTaskBoardBinding binding = active;
    binding.state = state;
    // Sets the state directly in the store, so the states can be tried one after another without
    // the commands that lead to them.
    ASSERT_TRUE(storage::upsert_shared_task_board(*devices.owner_db.database(), binding).has_value());
    project_tasks::ProjectTask task = owner_row(1);
    task.title = "Edited while " + std::string(state);
    auto saved = devices.save(true, task);
    auto reordered = devices.board.run(reorder_on_shared_board(devices.owner->context(), devices.owner_db.database(),
                                                               testing::kFolder, {task.id}, 6000));
    auto deleted = devices.board.run(
        delete_on_shared_board(devices.owner->context(), devices.owner_db.database(), task.id, 6000));
    // The three results are collected first and then compared with one text, since a save, a
    // reorder and a delete have to refuse in the same words.
    ASSERT_FALSE(saved.has_value()) << state;
    EXPECT_EQ(saved.error(), refusal) << state;
    ASSERT_FALSE(reordered.has_value()) << state;
    EXPECT_EQ(reordered.error(), refusal) << state;
    ASSERT_FALSE(deleted.has_value()) << state;
    EXPECT_EQ(deleted.error(), refusal) << state;
    EXPECT_EQ(owner_row(1).title, "Task 1") << state;
  }
  EXPECT_EQ(devices.pending_outbox(true), 0u);
}

// An edit loads this device's task-sync identity and keys before it looks
// at the board's stored state, so a device that was never set up hears
// that first.
TEST_F(SharedTaskEditsTest, AnEditNeedsThisDevicesIdentityBeforeTheBoardState) {
  // With the stored state gone, both errors apply to the new device at once, and the message shows
  // which check comes first.
  devices.owner_db.sql("DELETE FROM task_sync_reconstruction_state");
  auto unready = devices.board.device("33333333-3333-4333-8333-333333333333");
  project_tasks::ProjectTask task = owner_row(1);
  task.title = "Renamed";
  // The new device is paired with the owner's database, so the task is found on a board while the
  // identity is missing.
  auto saved = devices.board.run(require_v2_board(unready->context(), devices.owner_db.database(), task, 5000));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "This shared-board connection is not ready yet. Open Shared board settings once, then try again.");
  // The owner's device has its identity and so gets as far as the missing state.
  auto mine = devices.save(true, task);
  ASSERT_FALSE(mine.has_value());
  EXPECT_EQ(mine.error(),
            "This shared task board has no verified local synchronization state. Reconnect it before editing tasks.");
}

// A sequence reservation the store cannot make names the numbers an edit or
// a reorder needs, and the one number a delete needs.
TEST_F(SharedTaskEditsTest, AFailedReservationNamesWhatWasReserved) {
  // Takes away the table behind the reservation alone. The identity and the board's state are
  // still there, so each command gets as far as asking for numbers.
  devices.owner_db.sql("DROP TABLE task_sync_actor_sequences");
  project_tasks::ProjectTask task = owner_row(1);
  task.title = "Renamed";
  // The order has to differ from the stored one, or the reorder would have no move to number.
  const std::vector<std::string> reversed = {owner_row(3).id, owner_row(2).id, owner_row(1).id};
  // A command that succeeds against expectation becomes the text "done", which matches no prefix
  // and so fails the check with a readable message.
  auto error_of = [](const auto& result) { return result.has_value() ? std::string("done") : result.error(); };
  const std::pair<const char*, std::string> cases[] = {
      {"Failed to reserve task-sync sequence numbers: Database error: ", error_of(devices.save(true, task))},
      {"Failed to reserve task-sync sequence numbers: Database error: ",
       error_of(devices.board.run(reorder_on_shared_board(devices.owner->context(), devices.owner_db.database(),
                                                          testing::kFolder, reversed, 6000)))},
      {"Failed to reserve a task-sync sequence number: Database error: ",
       error_of(devices.board.run(
           delete_on_shared_board(devices.owner->context(), devices.owner_db.database(), task.id, 6000)))},
  };
  // Only the beginning is compared, because the rest is the database's own wording.
  for (const auto& [prefix, error] : cases) EXPECT_TRUE(error.starts_with(prefix)) << error;
}

// A row that cannot be marked left is found out once the cloud has ended the
// membership: the leave reaches the cloud, and the local row, its tasks and
// its key stay as they were.
TEST_F(SharedTaskEditsTest, ALeaveTheCloudAcceptedIsReportedWhenTheRowCannotBeMarkedLeft) {
  storage::SharedTaskBoardBinding broken =
      find_shared_task_board_row(*devices.editor_db.database(), devices.board_id).value().value();
  const std::string leave_path = "/v1/task-shares/memberships/" + broken.membership_id + "/leave";
  // The store accepts an epoch of 0 here, while marking the row left refuses it. That puts the
  // failure after the request to the cloud, which is the point this test needs.
  broken.key_epoch = 0;
  ASSERT_TRUE(storage::upsert_shared_task_board(*devices.editor_db.database(), broken).has_value());
  auto refused = devices.board.run(leave_task_share(devices.editor->context(), devices.editor_locks,
                                                    devices.editor_db.database(), broken.membership_id));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Shared board epoch values are invalid");
  // One request shows that the cloud was told before the local step failed.
  EXPECT_EQ(devices.board.cloud.count(leave_path), 1);
  EXPECT_EQ(find_shared_task_board_row(*devices.editor_db.database(), devices.board_id).value()->state, "active");
  EXPECT_EQ(devices.editor_rows().size(), 3u);
  // The key was saved under epoch 1 when the editor joined, so it is looked up there and not under
  // the row's 0.
  EXPECT_TRUE(devices.editor->credentials.load_board_epoch_key(testing::kEditorAccount, devices.board_id, 1));
}

TEST_F(SharedTaskEditsTest, TitleLeaveAndUnshare) {
  // Both lambdas read the store again on each use. The result is an optional, so a removed binding
  // can be told from one that is merely inactive.
  auto owner_binding = [&] {
    return find_shared_task_board_row(*devices.owner_db.database(), devices.board_id).value();
  };
  auto editor_binding = [&] {
    return find_shared_task_board_row(*devices.editor_db.database(), devices.board_id).value();
  };
  // The owner publishes its stored title, trimmed.
  storage::SharedTaskBoardBinding retitled = owner_binding().value();
  // The blanks at both ends have to be gone before the title is sent, or the cloud's answer would
  // be compared with the wrong text.
  retitled.board_title = "  Repo R, shared  ";
  ASSERT_TRUE(storage::upsert_shared_task_board(*devices.owner_db.database(), retitled).has_value());
  auto published = devices.board.run(
      sync_task_share_presentation(devices.owner->context(), devices.owner_db.database(), devices.board_id));
  ASSERT_TRUE(published.has_value()) << published.error();
  EXPECT_TRUE(*published);
  const std::string presentation = "/v1/task-shares/" + devices.board_id + "/presentation";
  // The reply succeeds but names "Repo R" where "Repo R, shared" was sent. A title counts as
  // published only when the answer repeats it.
  devices.board.cloud.script(presentation, 200, R"({"board_title":"Repo R"})");
  auto changed = devices.board.run(
      sync_task_share_presentation(devices.owner->context(), devices.owner_db.database(), devices.board_id));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "Quillarbor Cloud did not confirm the shared board title.");
  // A 404 whose body is not JSON is reported as false, meaning not published, and not as an error.
  devices.board.cloud.script(presentation, 404, "<html>gone</html>");
  auto unknown = devices.board.run(
      sync_task_share_presentation(devices.owner->context(), devices.owner_db.database(), devices.board_id));
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_FALSE(*unknown);
  auto from_editor = devices.board.run(
      sync_task_share_presentation(devices.editor->context(), devices.editor_db.database(), devices.board_id));
  ASSERT_FALSE(from_editor.has_value());
  EXPECT_EQ(from_editor.error(), "Only the original board owner can update the shared board title.");

  // An editor cannot unshare; it can leave, and loses the tasks and its key.
  auto editor_unshare = devices.board.run(unshare_task_share(devices.editor->context(), devices.editor_locks,
                                                             devices.editor_db.database(), devices.board_id));
  ASSERT_FALSE(editor_unshare.has_value());
  EXPECT_EQ(editor_unshare.error(), "Only the original board owner can unshare this board.");
  // Shows that the key exists before the editor leaves, so its absence afterwards is the work of
  // leaving.
  ASSERT_TRUE(devices.editor->credentials.load_board_epoch_key(testing::kEditorAccount, devices.board_id, 1));
  auto left = devices.board.run(leave_task_share(devices.editor->context(), devices.editor_locks,
                                                 devices.editor_db.database(), editor_binding()->membership_id));
  ASSERT_TRUE(left.has_value()) << left.error();
  // Leaving keeps the binding and marks it, which lets a later sync refuse with a reason.
  // Unsharing on the owner's side, further down, removes the binding altogether.
  EXPECT_EQ(editor_binding()->state, "left");
  EXPECT_TRUE(devices.editor_rows().empty());
  EXPECT_FALSE(devices.editor->credentials.load_board_epoch_key(testing::kEditorAccount, devices.board_id, 1));
  auto refused_sync = devices.editor_sync();
  ASSERT_FALSE(refused_sync.has_value());
  EXPECT_EQ(refused_sync.error(), "This shared board is not active for task synchronization.");

  // The owner unshares: the binding goes, the folder keeps its tasks.
  auto unshared = devices.board.run(
      unshare_task_share(devices.owner->context(), devices.owner_locks, devices.owner_db.database(), devices.board_id));
  ASSERT_TRUE(unshared.has_value()) << unshared.error();
  EXPECT_FALSE(owner_binding().has_value());
  // The tasks were the folder's before it was shared, so ending the share must not take them away.
  EXPECT_EQ(devices.owner_rows().size(), 3u);
  project_tasks::ProjectTask local = devices.owner_rows()[0];
  local.title = "Local again";
  auto saved = devices.save(true, local);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The same save now answers that the folder is on no board, where the earlier tests got a shared
  // result for it.
  EXPECT_FALSE(saved->shared);
}

}  // namespace shared_task_edits_test
}  // namespace qz::remote
