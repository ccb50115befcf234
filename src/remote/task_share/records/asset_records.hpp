#pragma once
// The encrypted asset records of a shared board: the manifest of one image or
// file (sealed in a Data frame; the digest of that frame's text is the asset's
// id), its chunk entries, and the descriptor by which a task refers to an
// asset. Closed records: exactly these keys (lower camel case), none null, in
// the object form or as the values in declared order. Reading sets no value
// rule; those are the closed schema's.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::remote {

struct TaskSyncV2AssetChunk {
  std::uint64_t ordinal = 0;
  std::string ciphertext_sha256;
  friend bool operator==(const TaskSyncV2AssetChunk&, const TaskSyncV2AssetChunk&) = default;
};

struct TaskSyncV2AssetDescriptor {
  std::string asset_id;
  std::uint64_t key_epoch = 0;
  friend bool operator==(const TaskSyncV2AssetDescriptor&, const TaskSyncV2AssetDescriptor&) = default;
};

struct TaskSyncV2AssetManifest {
  std::uint8_t v = 0;
  std::string kind;
  std::string project;
  std::uint64_t key_epoch = 0;
  std::string source_id;
  std::string task_id;
  std::string content_kind;
  std::uint64_t display_index = 0;
  std::string filename;
  std::string mime_type;
  std::string content_sha256;
  std::uint64_t content_length = 0;
  std::vector<TaskSyncV2AssetChunk> chunks;
  friend bool operator==(const TaskSyncV2AssetManifest&, const TaskSyncV2AssetManifest&) = default;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskSyncV2AssetChunk> {
  using R = remote::TaskSyncV2AssetChunk;
  static constexpr std::string_view name = "TaskSyncV2AssetChunk";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("ordinal", &R::ordinal), field("ciphertextSha256", &R::ciphertext_sha256));
};

template <>
struct RecordTraits<remote::TaskSyncV2AssetDescriptor> {
  using R = remote::TaskSyncV2AssetDescriptor;
  static constexpr std::string_view name = "TaskSyncV2AssetDescriptor";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("assetId", &R::asset_id), field("keyEpoch", &R::key_epoch));
};

template <>
struct RecordTraits<remote::TaskSyncV2AssetManifest> {
  using R = remote::TaskSyncV2AssetManifest;
  static constexpr std::string_view name = "TaskSyncV2AssetManifest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("v", &R::v), field("kind", &R::kind), field("project", &R::project), field("keyEpoch", &R::key_epoch),
      field("sourceId", &R::source_id), field("taskId", &R::task_id), field("contentKind", &R::content_kind),
      field("displayIndex", &R::display_index), field("filename", &R::filename), field("mimeType", &R::mime_type),
      field("contentSha256", &R::content_sha256), field("contentLength", &R::content_length),
      field("chunks", &R::chunks));
};

}  // namespace qz::json
