// Files and images of shared tasks travelling between an owner and its
// editors over the loopback cloud: staged at share creation, downloaded and
// proved at bootstrap (an image a browser shows inline as a data URL, any
// other asset as a private file under the editor's asset store, reused when
// it is already there), uploaded with an edit and received by the inbox,
// re-encrypted and staged at a member removal. A chunk that does not prove
// right stores nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../sync/shared_board_devices.hpp"
#include "core/base64.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/edits/member_removal.hpp"

namespace qz::remote {
namespace shared_assets_test {

using testing::folder_task;
using testing::kEditorAccount;
using testing::kFolder;
using testing::SharedBoardDevices;

constexpr char kThirdAccount[] = "33333333-3333-4333-8333-333333333333";
constexpr char kThirdMembership[] = "aaaaaaaa-3333-4333-8333-333333333333";

std::string png_url() { return "data:image/png;base64," + base64_encode(std::string("\x89PNG\r\n\x1a\n pixels", 16)); }
std::string svg_url() {
  return "data:image/svg+xml;base64," + base64_encode("<svg xmlns='http://www.w3.org/2000/svg'/>");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> list_of(const std::string& json_text) {
  return json::decode_text<std::vector<std::string>>(json_text).value();
}

std::vector<std::filesystem::path> files_below(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

struct SharedAssetsTest : ::testing::Test {
  // The owner's folder: an image, a file of two chunks, an SVG image.
  void SetUp() override {
    notes = devices.board.dir.path() / "notes.md";
    notes_content = std::string(196'000, 'n') + "tail";
    std::ofstream(notes, std::ios::binary) << notes_content;
    project_tasks::ProjectTask image = folder_task(1);
    image.images = json::encode_text(std::vector<std::string>{png_url()});
    project_tasks::ProjectTask file = folder_task(2);
    file.attachments = json::encode_text(std::vector<std::string>{notes.string()});
    project_tasks::ProjectTask drawing = folder_task(3);
    drawing.images = json::encode_text(std::vector<std::string>{svg_url()});
    for (const auto& task : {image, file, drawing}) {
      ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), task).has_value());
    }
  }

  std::filesystem::path editor_assets() const { return devices.editor->asset_root / devices.board_id; }
  int chunk_downloads() {
    int n = 0;
    for (const auto& request : devices.board.cloud.requests()) {
      n += request.method == "GET" && request.path.find("/v2/assets/") != std::string::npos &&
           request.path.find("/chunks/") != std::string::npos;
    }
    return n;
  }

  SharedBoardDevices devices;
  std::filesystem::path notes;
  std::string notes_content;
};

TEST_F(SharedAssetsTest, TheEditorReceivesImagesInlineAndFilesAsPrivateCopies) {
  ASSERT_NO_FATAL_FAILURE(devices.share_and_join(0));
  EXPECT_EQ(devices.board.cloud.asset_ids(devices.board_id).size(), 3u);
  // The owner keeps its own media as they were.
  const auto owner_rows = devices.owner_rows();
  EXPECT_EQ(list_of(owner_rows[1].attachments), std::vector<std::string>{notes.string()});

  const auto rows = devices.editor_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(list_of(rows[0].images), std::vector<std::string>{png_url()});
  EXPECT_EQ(rows[0].attachments, "[]");
  const auto files = list_of(rows[1].attachments);
  ASSERT_EQ(files.size(), 1u);
  const std::filesystem::path stored(files[0]);
  EXPECT_EQ(stored.filename(), "notes.md");
  EXPECT_EQ(stored.parent_path().parent_path(), editor_assets());
  EXPECT_EQ(read_file(stored), notes_content);
  EXPECT_EQ(mode_of(stored), 0600u);
  EXPECT_EQ(mode_of(stored.parent_path()), 0700u);
  EXPECT_EQ(mode_of(editor_assets()), 0700u);
  // An SVG is never turned into a data URL: it stays a file.
  EXPECT_EQ(rows[2].images, "[]");
  const auto drawing = list_of(rows[2].attachments);
  ASSERT_EQ(drawing.size(), 1u);
  EXPECT_EQ(std::filesystem::path(drawing[0]).filename(), "image-1.svg");
  EXPECT_EQ(read_file(drawing[0]), "<svg xmlns='http://www.w3.org/2000/svg'/>");

  auto synced = devices.editor_sync();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(synced->downloaded_operations, 0u);

  // Joining again fetches every asset anew and writes each file again in
  // the same place: a copy changed here since is put right.
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << "changed here";
  const int before = chunk_downloads();
  ASSERT_TRUE(devices.bootstrap().has_value());
  EXPECT_EQ(chunk_downloads() - before, 4);
  EXPECT_EQ(devices.editor_rows()[1].attachments, rows[1].attachments);
  EXPECT_EQ(read_file(stored), notes_content);
}

TEST_F(SharedAssetsTest, AChunkThatDoesNotProveRightStoresNothing) {
  ASSERT_NO_FATAL_FAILURE(devices.share_and_join(0, false));
  for (const std::string& id : devices.board.cloud.asset_ids(devices.board_id)) {
    devices.board.cloud.tamper_asset_chunk(devices.board_id, id, 0);
  }
  auto joined = devices.bootstrap();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), "Quillarbor Cloud returned an invalid encrypted task asset chunk.");
  EXPECT_TRUE(files_below(editor_assets()).empty());
  EXPECT_TRUE(devices.editor_rows().empty());
}

// Files go up task by task: the first task's image is staged before the
// second task's file is read and refused, and nothing of that file is sent.
TEST_F(SharedAssetsTest, AFileTooLargeForOneManifestIsRefusedBeforeAnythingOfItIsStaged) {
  ASSERT_EQ(::truncate(notes.c_str(), static_cast<off_t>(kMaxAssetChunks * kAssetChunkBytes + 1)), 0);
  auto created = devices.board.run(create_task_share(devices.owner->context(), devices.owner_locks, devices.owner_locks,
                                                     devices.owner_db.database(), kFolder, &unix_time_seconds));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "Task-sync-v2 plaintext does not satisfy the closed collaboration schema.");
  int staged = 0;
  for (const auto& request : devices.board.cloud.requests()) {
    staged += request.path.find("/staging/") != std::string::npos;
    EXPECT_NE(request.path, "/v1/task-shares/v2");
  }
  EXPECT_EQ(staged, 2);  // the first task's image: its one chunk and its finalization
}

TEST_F(SharedAssetsTest, AnEditsNewFileReachesTheOtherSide) {
  ASSERT_NO_FATAL_FAILURE(devices.share_and_join(0));
  const auto report = devices.board.dir.path() / "report.txt";
  std::ofstream(report) << "findings";
  project_tasks::ProjectTask edited = devices.owner_rows()[0];
  edited.title = "With a report";
  edited.attachments = json::encode_text(std::vector<std::string>{report.string()});
  auto saved = devices.save(true, edited);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto flushed = devices.owner_flush();
  ASSERT_TRUE(flushed.has_value()) << flushed.error();
  EXPECT_EQ(flushed->accepted_operations, 2u);  // the patch, then the assets
  // Both of the task's items went up again under new ids.
  EXPECT_EQ(devices.board.cloud.asset_ids(devices.board_id).size(), 5u);

  auto synced = devices.editor_sync();
  ASSERT_TRUE(synced.has_value()) << synced.error();
  const auto row = devices.editor_rows()[0];
  EXPECT_EQ(row.title, "With a report");
  EXPECT_EQ(list_of(row.images), std::vector<std::string>{png_url()});
  const auto files = list_of(row.attachments);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]), "findings");

  // Saving the same media again sends nothing.
  auto unchanged = devices.save(true, devices.owner_rows()[0]);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
  EXPECT_EQ(devices.pending_outbox(true), 0u);
}

TEST_F(SharedAssetsTest, AMemberRemovalReencryptsEveryAssetForTheEditorWhoStays) {
  ASSERT_NO_FATAL_FAILURE(devices.share_and_join(0));
  const auto first_ids = devices.board.cloud.asset_ids(devices.board_id);
  auto third = devices.board.device(kThirdAccount);
  devices.board.cloud.add_board_member(devices.board_id,
                                       {kThirdMembership, kThirdAccount, "Fay Third", "editor", "key_pending"});
  ASSERT_TRUE(devices.board.run(request_task_share_key(third->context(), devices.board_id)).has_value());
  ASSERT_EQ(devices.board
                .run(complete_pending_editor_connections(devices.owner->context(), devices.owner_db.database(),
                                                         devices.board_id))
                .value(),
            1u);

  auto removed = devices.board.run(remove_task_share_member(devices.owner->context(), devices.owner_locks,
                                                            devices.owner_db.database(), devices.board_id,
                                                            kThirdAccount, &unix_time_seconds));
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->key_epoch, 2u);
  // Three assets staged, one request per chunk and one finalize each.
  int staged = 0;
  for (const auto& request : devices.board.cloud.requests()) {
    staged += request.path.find("/v2/rotation-staging/assets/") != std::string::npos;
  }
  EXPECT_EQ(staged, 1 + 1 + 2 + 1 + 1 + 1);
  const auto second_ids = devices.board.cloud.asset_ids(devices.board_id);
  ASSERT_EQ(second_ids.size(), 3u);
  for (const auto& id : second_ids) EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), id), 0) << id;
  for (const auto& [id, task] : devices.owner_state()) {
    for (const auto& asset : task.task.shared_assets) EXPECT_EQ(asset.key_epoch, 2u);
  }

  // The editor who stays gets the new key and downloads the new assets.
  ASSERT_TRUE(devices.board.run(request_task_share_key(devices.editor->context(), devices.board_id)).has_value());
  ASSERT_EQ(devices.board
                .run(complete_pending_editor_connections(devices.owner->context(), devices.owner_db.database(),
                                                         devices.board_id))
                .value(),
            1u);
  auto rejoined = devices.bootstrap();
  ASSERT_TRUE(rejoined.has_value()) << rejoined.error();
  const auto rows = devices.editor_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(list_of(rows[0].images), std::vector<std::string>{png_url()});
  const auto files = list_of(rows[1].attachments);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]), notes_content);
  const std::string folder = std::filesystem::path(files[0]).parent_path().filename().string();
  EXPECT_EQ(std::count(second_ids.begin(), second_ids.end(), folder), 1) << files[0];
}

TEST_F(SharedAssetsTest, ARemovalWithoutTheLocalMediaIsRefusedBeforeAnyCloudWrite) {
  ASSERT_NO_FATAL_FAILURE(devices.share_and_join(0));
  // The owner's row lost its file list (the board still refers to the file).
  project_tasks::ProjectTask row = devices.owner_rows()[1];
  row.attachments = "[]";
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), row).has_value());
  const auto before = devices.board.cloud.requests().size();
  auto refused = devices.board.run(remove_task_share_member(devices.owner->context(), devices.owner_locks,
                                                            devices.owner_db.database(), devices.board_id,
                                                            kEditorAccount, &unix_time_seconds));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "A shared task file or image cannot be re-encrypted from this Mac. No collaborator was removed.");
  // Nothing of the board was sent: no staging, no settle, no removal.
  const auto requests = devices.board.cloud.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path.find("/task-shares/"), std::string::npos)
        << requests[i].method << " " << requests[i].path;
  }
  EXPECT_EQ(devices.board.cloud.board_counters(devices.board_id), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
}

}  // namespace shared_assets_test
}  // namespace qz::remote
