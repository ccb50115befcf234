// The owner answering editor key requests against the loopback stand-in of
// the cloud: complete_pending_editor_connections over 100 pending requests
// (per request: the list fetched again, two device bindings, the epoch key
// derived, sealed, signed and uploaded), target <= 2.5 s for the whole call;
// and sealing and signing one envelope alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.hpp"
#include "platform/credentials/sealed_file_store.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/key_envelope.hpp"
#include "remote/task_share/membership/device_registration.hpp"
#include "remote/task_share/membership/membership_commands.hpp"
#include "remote/task_share/membership/pending_connections.hpp"
#include "storage/database.hpp"
#include "storage/records/shared_board_bindings.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/memory_credential_store.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

using namespace qz;
using namespace qz::remote;

// An owner and 100 editors, each with its own credential store and session, share one fake cloud
// and one board. Every pass has the editors ask for the board's key off the clock, then times a
// single owner call that answers them all. The owner's device, project root and local board
// binding are set up before the first pass. The last benchmark leaves out cloud and database and
// seals one envelope from fixed keys.
constexpr char kBoard[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
constexpr int kRequests = 100;

// The number fills the first eight hex digits: 100 gives 00000064-1111-4111-8111-111111111111.
// That is 36 characters and a terminator, within the 40 of the buffer. Number 0 is the owner, 1 to
// 100 the editors.
std::string account_of(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-1111-4111-8111-111111111111", n);
  return text;
}

// Members are initialised in the order they are declared, not the order of the initialiser list,
// so store must stay before vault, and both before session and credentials, which are built from
// them. The endpoint lambda holds the cloud by reference, so the cloud must outlive the device.
struct Device {
  Device(testing::FakeCloud& cloud, const std::string& account)
      : account_id(account),
        store(std::make_shared<testing::MemoryCredentialStore>()),
        vault(store),
        session(
            vault, [&cloud] { return cloud::cloud_endpoints(cloud.base_url(), cloud.web_host()); },
            &cloud::boot_time_now),
        credentials(store, vault) {
    // The account is signed in by writing a granted refresh token into the vault the session was
    // built on; no sign-in is run here.
    const cloud::StoredCloudSession stored{1, cloud.grant_refresh_token_for(account),
                                           cloud::CloudAccount{account, true, "Member"}};
    (void)vault.store_session_json(cloud::encode_stored_cloud_session(stored));
  }
  TaskShareContext context() { return {session, credentials}; }

  std::string account_id;
  std::shared_ptr<testing::MemoryCredentialStore> store;
  cloud::CredentialVault vault;
  cloud::CloudSessionService session;
  TaskSyncCredentials credentials;
};

void BM_CompletePendingConnections(benchmark::State& state) {
  testing::FakeCloud cloud;
  testing::IoThread io;
  testing::ScopedTempDir dir;
  auto opened = storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened) {
    state.SkipWithError("database");
    return;
  }
  auto database = std::make_shared<storage::Database>(std::move(*opened));
  cloud.add_board(kBoard, 2, 2);
  const std::string owner_account = account_of(0);
  cloud.add_board_member(kBoard, {"aaaaaaaa-0000-4000-8000-000000000000", owner_account, "Owner", "owner", "active"});
  storage::SharedTaskBoardBinding binding;
  binding.shared_project_id = kBoard;
  binding.board_path = "/work/repo";
  binding.board_title = "Repo";
  binding.role = "owner";
  binding.state = "active";
  // Generation and epoch are both 2, the same numbers the board was added with in the cloud above.
  binding.membership_generation = 2;
  binding.key_epoch = 2;
  (void)storage::upsert_shared_task_board(*database, binding);
  // The owner's device is registered and its project root made before any editor asks, as
  // answering a request derives the epoch key.
  Device owner(cloud, owner_account);
  (void)testing::block_on(io.executor(), ensure_task_sync_v2_device(owner.context()));
  (void)owner.credentials.ensure_owner_project_root(owner_account, kBoard);
  // Held by pointer so that a Device keeps its address while the vector grows; its session was
  // built on the vault inside the same object.
  std::vector<std::unique_ptr<Device>> editors;
  for (int i = 1; i <= kRequests; ++i) {
    const std::string account = account_of(i);
    char membership[40];
    // A membership id starts with the same eight digits as its account, so editor 1 is 00000001 in
    // both.
    std::snprintf(membership, sizeof membership, "%08x-0000-4000-8000-000000000000", i);
    cloud.add_board_member(kBoard, {membership, account, "Editor", "editor", "key_pending"});
    editors.push_back(std::make_unique<Device>(cloud, account));
  }
  std::uint64_t answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The timed call uses up the pending requests, so each pass needs a new set.
    for (auto& editor : editors) {
      auto requested = testing::block_on(io.executor(), request_task_share_key(editor->context(), kBoard));
      if (!requested) state.SkipWithError(requested.error().c_str());
    }
    state.ResumeTiming();
    auto done =
        testing::block_on(io.executor(), complete_pending_editor_connections(owner.context(), database, kBoard));
    // Leaving the loop here keeps the error from being read as a count below.
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    // Overwritten on each pass, not summed: the counter shows the last pass, 100 when every
    // request was answered.
    answered = *done;
  }
  state.counters["answered"] = static_cast<double>(answered);
}
// The work runs on the executor's thread while this one waits, so wall time is measured; this
// thread's CPU time would miss most of it.
BENCHMARK(BM_CompletePendingConnections)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SealAndSignOneEnvelope(benchmark::State& state) {
  Key32 own_wrapping;
  Key32 signing;
  Key32 recipient_wrapping;
  Key32 epoch_key;
  // Differing first bytes keep the four keys distinct, and fixed values make every run seal the
  // same input.
  own_wrapping.data()[0] = 1;
  signing.data()[0] = 2;
  recipient_wrapping.data()[0] = 3;
  epoch_key.data()[0] = 4;
  // Sealing takes only the recipient's public half, as base64url text, so that is derived once
  // outside the timed loop.
  const std::string recipient_key = base64url_encode(x25519_public_key(recipient_wrapping));
  const KeyEnvelopeHeader header{kBoard, "00000001-0000-4000-8000-000000000001", "00000002-0000-4000-8000-000000000002",
                                 2, 1};
  for (auto _ : state) {
    auto sealed = seal_epoch_key_envelope(own_wrapping, signing, recipient_key, header, epoch_key);
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_SealAndSignOneEnvelope)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
