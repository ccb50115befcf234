#pragma once
// Failure texts of the shared task-board commands: member removal, outbox and
// inbox sync, editor bootstrap, share creation and local task changes.
// Where a contract check, UTF-8 decoding or similar step fails, its own error
// text is dropped and the fixed sentence stands alone.

#include <string>
#include <string_view>

namespace qz {
class AppError;
}

namespace qz::remote {

// Member removal
inline constexpr std::string_view kNoLocalBoardBinding =
    "This Quillarbor installation has no local binding for that shared board.";
inline constexpr std::string_view kNoVerifiedV2SyncState = "This shared board has no verified V2 synchronization state.";
inline constexpr std::string_view kCollaboratorNotOnBoard = "The selected collaborator is no longer on this board.";
inline constexpr std::string_view kMembershipGenerationInvalid = "The task-sync-v2 membership generation is invalid.";
inline constexpr std::string_view kKeyEpochInvalid = "The task-sync-v2 key epoch is invalid.";
inline constexpr std::string_view kSuccessorSnapshotBreaksContract =
    "The successor task-sync-v2 snapshot does not satisfy the sharing contract.";
inline constexpr std::string_view kSuccessorSnapshotNotUtf8 = "The successor V2 snapshot is not UTF-8.";
std::string read_v2_board_state_failed_message(const AppError& cause);
std::string retire_prior_v2_operations_failed_message(const AppError& cause);
std::string store_v2_member_removal_failed_message(const AppError& cause);

// Stored binding counters that are negative
inline constexpr std::string_view kLocalKeyEpochInvalid = "The local shared-board key epoch is invalid.";
inline constexpr std::string_view kLocalGenerationInvalid = "The local shared-board generation is invalid.";

// Inbox pull and applying pulled operations
inline constexpr std::string_view kReconstructionMismatch =
    "The local task-sync-v2 reconstruction no longer matches this board binding.";
inline constexpr std::string_view kReconstructionCursorInvalid =
    "The local task-sync-v2 reconstruction cursor is invalid.";
std::string record_v2_cursor_failed_message(const AppError& cause);
inline constexpr std::string_view kDecryptedOperationBreaksContract =
    "The decrypted task-sync-v2 operation does not satisfy the sync contract.";

// Encrypted task assets: announced counts that do not fit this platform's size type
inline constexpr std::string_view kTooManyAssetChunks = "Quillarbor Cloud returned too many encrypted task asset chunks.";
inline constexpr std::string_view kAssetTooLarge = "The shared task asset is too large for this installation.";

// Editor bootstrap
inline constexpr std::string_view kNoKeyEnvelopeForDevice =
    "The owner has not yet sent this device an encrypted task-board key.";
inline constexpr std::string_view kDecryptedSnapshotBreaksContract =
    "The decrypted task-sync-v2 snapshot does not satisfy the sync contract.";
inline constexpr std::string_view kDecryptedSnapshotNotUtf8 = "The decrypted task-sync-v2 snapshot is not UTF-8.";
std::string record_bootstrap_cursor_failed_message(const AppError& cause);
std::string store_encrypted_snapshot_failed_message(const AppError& cause);

// Share creation
std::string load_tasks_for_media_upload_failed_message(const AppError& cause);
std::string list_shared_boards_failed_message(const AppError& cause);
inline constexpr std::string_view kInitialBoardStateBreaksContract =
    "The initial task-sync-v2 board state does not satisfy the sharing contract.";
inline constexpr std::string_view kInitialSnapshotNotUtf8 = "The initial task-sync-v2 snapshot is not UTF-8.";
std::string activate_board_binding_failed_message(const AppError& cause);

// Preparing a local change to a task of a shared board
inline constexpr std::string_view kSharedTaskGoneDuringMutation =
    "The shared task disappeared during local mutation preparation.";
inline constexpr std::string_view kSharedTaskGoneDuringAssignment =
    "The shared task disappeared during assignment preparation.";
inline constexpr std::string_view kSharedTaskGoneDuringAttachment =
    "The shared task disappeared during attachment preparation.";
inline constexpr std::string_view kSharedTaskGenerationExhausted = "The shared task generation is exhausted.";

}  // namespace qz::remote
