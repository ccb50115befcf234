#pragma once
// A stand-in of the cloud service on 127.0.0.1, for tests and, as the
// fake_cloud program, for runs of the real application. It speaks the
// desktop sign-in routes (start, the /desktop-auth page that sends the
// browser back to the desktop's callback, exchange, refresh, account) and
// serves the account and devices pages. It checks what a real service would:
// the PKCE verifier against the challenge, the transaction's state and
// authorization result, and the registration proof, verified with its own
// rebuild of the signed statement. Tokens are rotated on every refresh; an
// old refresh token is refused with 401.
//
// The task-sync routes keep what a relay keeps: devices registered with a
// verified proof (challenges are one-time), boards with their members,
// invitations, pending key requests and uploaded key envelopes. A member
// removal is applied only when its signed statement verifies and its
// expected counters are the board's; it rotates the board's generation and
// key epoch and revokes the member, whose later requests are refused. They answer
// only a known bearer. A board is made by the test (add_board, or POST
// /fake/board from a program run) or by a creation request, which keeps
// the snapshot it carried. Encrypted assets are uploaded chunk by chunk and
// finalized (a finalize proves the manifest is the asset's address and every
// chunk is there): into a board's store, into the staging of a board about
// to be created (which the creation takes over) or into a rotation's staging
// (which the member removal takes over); manifests and chunks are served
// only at the board's current counters.
//
// Every request is recorded (method, target, body, whether a bearer came);
// a scripted answer replaces the next answers of one path.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

struct FakeCloudRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;
  std::string body;
  bool bearer = false;
};

struct FakeCloudAccount {
  std::string account_id = "acct-7f3a";
  bool email_verified = true;
  std::optional<std::string> display_name = "Ada Example";
};

struct FakeBoardMember {
  std::string membership_id;
  std::string account_id;
  std::string display_name;
  std::string role = "editor";
  std::string state = "active";
};

struct FakeKeyEnvelope {
  std::string recipient_device_id;
  std::string sender_device_id;
  std::string envelope_ciphertext;
  std::string signature;
  std::string ciphertext_sha256;
  std::uint64_t key_epoch = 0;
};

struct FakeTaskSyncDevice {
  std::string device_id;
  std::string account_id;
  std::string signing_public_key;
  std::string wrapping_public_key;
};

struct FakeCloudOptions {
  std::uint64_t expires_in = 3600;
  // What the start reply carries in its challenge.
  std::string proof_domain = "quillarbor-desktop-registration-v1";
  std::string challenge_nonce = "nonce-Abc_123";
  int auth_protocol_version = 1;
  // How the start reply's browser URL writes the transaction id, as it
  // stands in the URL's query (the id as it is when unset).
  std::function<std::string(const std::string&)> browser_transaction_text = {};
  // The account of the exchange reply; the account route answers `account`.
  std::optional<std::string> exchange_account_id = std::nullopt;
  // Added before each refresh answer, to hold concurrent callers in flight.
  int refresh_delay_ms = 0;
};

class FakeCloud {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free port) and serves on threads
  // of its own until destroyed. Appends one JSON line per request to
  // `log_path` when given.
  explicit FakeCloud(FakeCloudOptions options = {}, std::uint16_t port = 0, std::optional<std::string> log_path = {});
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // http://127.0.0.1:<port>, the API base; the web host is 127.0.0.1:<port>.
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::string web_host() const;

  void set_account(FakeCloudAccount account);
  void set_options(FakeCloudOptions options);
  // The next `times` requests of `path` get `status` and `body` instead.
  void script(const std::string& path, int status, std::string body = "{}", int times = 1);
  // While unreachable, every request is dropped unanswered (and unrecorded),
  // as a cloud that is down; the port stays this stand-in's.
  void set_reachable(bool reachable);

  // A refresh token the cloud accepts for the current account, as an
  // earlier sign-in would have left in the vault.
  [[nodiscard]] std::string grant_refresh_token();

  [[nodiscard]] std::vector<FakeCloudRequest> requests() const;
  [[nodiscard]] int count(const std::string& path) const;
  // The identity_public_key of every accepted exchange, in order.
  [[nodiscard]] std::vector<std::string> registered_keys() const;

  // A refresh token for another account, which then signs in as that account.
  [[nodiscard]] std::string grant_refresh_token_for(const std::string& account_id);
  void add_board(const std::string& shared_project_id, std::uint64_t membership_generation, std::uint64_t key_epoch);
  void add_board_member(const std::string& shared_project_id, FakeBoardMember member);
  void set_board_title(const std::string& shared_project_id, std::string title);
  [[nodiscard]] std::vector<FakeTaskSyncDevice> task_sync_devices() const;
  [[nodiscard]] std::vector<FakeKeyEnvelope> key_envelopes(const std::string& shared_project_id) const;
  // Appends the operations of an append body (as a device would POST it)
  // to the board's log, bypassing membership checks; the receipt.
  std::string append_operations(const std::string& shared_project_id, const std::string& body_json);
  // The log's length, the page size its reads use, and a device's
  // acknowledged mark (0 before any).
  [[nodiscard]] std::size_t operation_count(const std::string& shared_project_id) const;
  void set_page_size(const std::string& shared_project_id, std::size_t page_size);
  [[nodiscard]] std::uint64_t acknowledged_mark(const std::string& shared_project_id,
                                                const std::string& device_id) const;
  // The snapshot object a creation sent, as JSON; empty for an unknown board.
  [[nodiscard]] std::string board_snapshot(const std::string& shared_project_id) const;
  // Replaces it, as another creation would have sent it.
  void set_board_snapshot(const std::string& shared_project_id, std::string snapshot_json);
  // The ids of the board's finalized encrypted assets, in byte order.
  [[nodiscard]] std::vector<std::string> asset_ids(const std::string& shared_project_id) const;
  // Changes one character of a stored chunk's ciphertext, keeping the hash it
  // was uploaded with, as a corrupted store would serve it.
  void tamper_asset_chunk(const std::string& shared_project_id, const std::string& asset_id, std::uint64_t ordinal);
  // The board's membership generation and key epoch; (0, 0) when unknown.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> board_counters(const std::string& shared_project_id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qz::testing
