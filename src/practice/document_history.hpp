#pragma once
// The version history of a client's documents: full copies kept under
// `.history/<document stem>/` of the client folder with a `manifest.json`
// listing them, saved, listed and restored by document name. Offer.docx and
// Offer.pdf share one history: it belongs to the stem. A version is copied
// with its document's permissions, and a restored document keeps its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "practice/record_files.hpp"

namespace qz::practice {

struct HistoryVersion {
  std::string id;  // the decimal text of `n`
  std::uint32_t n = 0;
  std::string label;      // the slug of the label the user typed
  std::string file_name;  // "<n>-<label>.docx" inside the history folder
  std::string created_at;
};

struct HistoryManifest {
  std::uint32_t schema_version = 1;
  std::string file_name;
  std::vector<HistoryVersion> versions;  // oldest save first
};

// The trimmed document name, which must be one plain path component.
[[nodiscard]] Result<std::string, std::string> validate_document_name(std::string_view name);

StudioValue<std::vector<HistoryVersion>> list_document_history(const std::string& root, const std::string& client_name,
                                                               const std::string& file_name);
// Saving and restoring refuse a folder that holds no cabinet before they
// write.
StudioValue<HistoryVersion> save_document_version(const std::string& root, const std::string& client_name,
                                                  const std::string& file_name, const std::string& label);
// Saves the current document as "before-restore" first, then copies the
// chosen version over it; answers the version restored.
StudioValue<HistoryVersion> restore_document_version(const std::string& root, const std::string& client_name,
                                                     const std::string& file_name, const std::string& version_id);

StudioValue<HistoryManifest> read_history_manifest(const std::filesystem::path& path);
StudioResult write_history_manifest(const std::filesystem::path& path, const HistoryManifest& manifest);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::HistoryVersion> {
  using T = qz::practice::HistoryVersion;
  static constexpr std::string_view name = "HistoryVersion";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("n", &T::n), field("label", &T::label),
                      field("fileName", &T::file_name), field("createdAt", &T::created_at));
};

template <>
struct qz::json::RecordTraits<qz::practice::HistoryManifest> {
  using T = qz::practice::HistoryManifest;
  static constexpr std::string_view name = "HistoryManifest";
  static constexpr auto fields = std::make_tuple(field("schemaVersion", &T::schema_version),
                                                 field("fileName", &T::file_name), field("versions", &T::versions));
};
