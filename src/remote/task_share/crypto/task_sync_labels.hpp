#pragma once
// The domain labels of the shared task boards: each names what it keys, salts,
// binds or signs, so that bytes made for one purpose never pass for another.
// Every device (and the test cloud) must hold exactly these texts; each ends
// with a line feed that counts in its length.

#include <string_view>

namespace qz::remote {

inline constexpr std::string_view kEpochSaltLabel = "quillarbor task-sync v1 epoch salt\n";
inline constexpr std::string_view kEpochKeyInfoLabel = "quillarbor task-sync v1 epoch key\n";
inline constexpr std::string_view kEnvelopeSaltLabel = "quillarbor task-sync v1 envelope salt\n";
inline constexpr std::string_view kEnvelopeKeyInfoLabel = "quillarbor task-sync v1 envelope key\n";
inline constexpr std::string_view kEnvelopeAadLabel = "quillarbor task-sync v1 envelope aad\n";
// Prefix of the signed envelope statement (never the associated data's).
inline constexpr std::string_view kEnvelopeSignatureLabel = "quillarbor task-sync v1 envelope\n";
inline constexpr std::string_view kDeviceProofLabel = "quillarbor task-sync v1 device proof\n";
inline constexpr std::string_view kNativeDeviceBindingRecoveryLabel =
    "quillarbor task-sync v1 native device binding recovery\n";
inline constexpr std::string_view kOperationSignatureLabel = "quillarbor task-sync-v2 op\n";
inline constexpr std::string_view kSnapshotSignatureLabel = "quillarbor task-sync-v2 snapshot\n";
inline constexpr std::string_view kMemberRemoveAndRotateLabel = "quillarbor task-sync-v2 member-remove-and-rotate\n";

static_assert(kEpochSaltLabel.size() == 35);
static_assert(kEpochKeyInfoLabel.size() == 34);
static_assert(kEnvelopeSaltLabel.size() == 38);
static_assert(kEnvelopeKeyInfoLabel.size() == 37);
static_assert(kEnvelopeAadLabel.size() == 37);
static_assert(kEnvelopeSignatureLabel.size() == 33);
static_assert(kDeviceProofLabel.size() == 37);
static_assert(kNativeDeviceBindingRecoveryLabel.size() == 55);
static_assert(kOperationSignatureLabel.size() == 27);
static_assert(kSnapshotSignatureLabel.size() == 33);
static_assert(kMemberRemoveAndRotateLabel.size() == 49);

}  // namespace qz::remote
