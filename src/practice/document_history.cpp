/*
 * Keeps numbered copies of a client's documents and puts a chosen copy back. Each request by
 * document name is first resolved to the paths of the document and its history folder. Saving and
 * restoring then take the cabinet's lock, read the manifest, copy files and rewrite the manifest;
 * listing only reads it and takes no lock. A restore goes through the same save step first, so the
 * state it overwrites becomes a version of its own. The manifest on disk is the only record of
 * which numbers are in use.
 */
#include "practice/document_history.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/json/indent.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/copy_file.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/folder_names.hpp"

namespace qz::practice {
namespace {

constexpr std::string_view kManifestName = "manifest.json";


// The stem of a file name: the text before its last dot, or the whole name
// when it has none or its only dot comes first.
std::string document_stem(const std::string& name) { return std::filesystem::path(name).stem().string(); }

// Turns a label into the middle of a version's file name. A blank label, or one the folder-name
// cleaning refuses, becomes "version". Each white space character left after cleaning gives one
// hyphen, so "Signed copy" gives "Signed-copy" and two spaces in a row would give two hyphens.
std::string version_slug(std::string_view label) {
  const std::string_view trimmed = trim_white_space(label);
  if (trimmed.empty()) return "version";
  auto cleaned = sanitize_folder_name(trimmed);
  if (!cleaned) return "version";
  std::string slug;
  // Walks by decoded character, not by byte, so a multi-byte letter is copied whole and a
  // multi-byte space gives a single hyphen.
  for (std::size_t i = 0; i < cleaned->size();) {
    const Utf8Decoded decoded = decode_utf8_at(*cleaned, i);
    if (is_white_space(decoded.code_point)) {
      slug.push_back('-');
    } else {
      slug.append(*cleaned, i, decoded.length);
    }
    i += decoded.length;
  }
  return slug.empty() ? "version" : slug;
}

// Follows links, so a link to a regular file counts. A folder, or a path that cannot be examined,
// counts as no file.
bool exists_as_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}


// Paths worked out from a checked name and a client's folder. Holding one does not mean that the
// document or its history exists, so the users of it test for that themselves.
struct DocumentPlace {
  std::string name;
  std::filesystem::path document;
  std::filesystem::path history;
};

// For "Offer.docx" the history path is ".history/Offer" inside the client's folder. Nothing is
// created here.
StudioValue<DocumentPlace> locate_document(const std::string& root, const std::string& client_name,
                                           const std::string& file_name) {
  QZ_TRY(std::string name, validate_document_name(file_name));
  QZ_TRY(ClientDetail client, get_client(root, client_name));
  const std::filesystem::path folder(client.folder_path);
  return DocumentPlace{.name = name, .document = folder / name, .history = folder / ".history" / document_stem(name)};
}

// The caller must hold the cabinet's lock, since the number chosen here is recorded only by the
// manifest write at the end. The document is copied before the manifest is written, so a failed
// copy never gets an entry; if the manifest write fails, the copy stays in the folder unlisted.
StudioValue<HistoryVersion> save_version_at(const DocumentPlace& place, const std::string& label) {
  if (!exists_as_file(place.document)) return fail("Document '" + place.name + "' was not found.");
  std::error_code error;
  std::filesystem::create_directories(place.history, error);
  if (error) return fail("Failed to create history folder: " + error.message());
  const auto manifest_path = place.history / kManifestName;
  HistoryManifest manifest{.schema_version = 1, .file_name = place.name, .versions = {}};
  // The blank manifest serves only a first save. One that is found but cannot be read or parsed
  // ends the save, so its list is not replaced by an empty one.
  if (path_has_metadata(manifest_path)) {
    QZ_TRY(manifest, read_history_manifest(manifest_path));
  }
  std::uint32_t n = 1;
  // One above the highest number listed, not the count of entries: with 1, 2 and 5 listed the next
  // is 6, so a gap is not filled again.
  for (const auto& version : manifest.versions) n = std::max(n, version.n + 1);
  const std::string slug = version_slug(label);
  const std::string version_file = std::to_string(n) + "-" + slug + ".docx";
  // A version is as private as its document.
  if (auto copied =
          fs::copy_file_atomically(place.document, place.history / version_file, fs::copied_file_mode(place.document));
      !copied) {
    return fail("Failed to copy history version: " + copied.error().io.display());
  }
  HistoryVersion version{
      .id = std::to_string(n), .n = n, .label = slug, .file_name = version_file, .created_at = now_rfc3339()};
  // Documents with the same stem share this manifest, so the name in it is that of the document
  // saved last.
  manifest.file_name = place.name;
  manifest.versions.push_back(version);
  QZ_TRY_VOID(write_history_manifest(manifest_path, manifest));
  return version;
}

}  // namespace

// Gives back the trimmed name, which callers must use in place of their input: " Offer.docx "
// comes back as "Offer.docx".
Result<std::string, std::string> validate_document_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail(std::string("Document name cannot be empty."));
  if (windows_path_components(trimmed) != 1) return fail(std::string("Invalid document name."));
  return std::string(trimmed);
}

StudioValue<std::vector<HistoryVersion>> list_document_history(const std::string& root, const std::string& client_name,
                                                               const std::string& file_name) {
  QZ_TRY(DocumentPlace place, locate_document(root, client_name, file_name));
  const auto manifest_path = place.history / kManifestName;
  // No manifest means that nothing was saved yet, which is an empty list and not an error. Whether
  // the document itself exists is not checked.
  if (!path_has_metadata(manifest_path)) return std::vector<HistoryVersion>();
  QZ_TRY(HistoryManifest manifest, read_history_manifest(manifest_path));
  // A member of a local is not moved on return by itself; without the move the whole list would be
  // copied.
  return std::move(manifest.versions);
}

StudioValue<HistoryVersion> save_document_version(const std::string& root, const std::string& client_name,
                                                  const std::string& file_name, const std::string& label) {
  QZ_TRY(DocumentPlace place, locate_document(root, client_name, file_name));
  // Two saves of one cabinet's documents never pick the same number.
  auto held = lock_cabinet(root);
  return save_version_at(place, label);
}

StudioValue<HistoryVersion> restore_document_version(const std::string& root, const std::string& client_name,
                                                     const std::string& file_name, const std::string& version_id) {
  QZ_TRY(DocumentPlace place, locate_document(root, client_name, file_name));
  auto held = lock_cabinet(root);
  if (!exists_as_file(place.document)) return fail("Document '" + place.name + "' was not found.");
  const auto manifest_path = place.history / kManifestName;
  if (!path_has_metadata(manifest_path)) return fail(std::string("No history exists for this document."));
  QZ_TRY(HistoryManifest manifest, read_history_manifest(manifest_path));
  const auto found = std::find_if(manifest.versions.begin(), manifest.versions.end(), [&](const HistoryVersion& v) {
    // Matches the stored id or the number's decimal text, so "3" finds version 3 even if its
    // stored id differs.
    return v.id == version_id || std::to_string(v.n) == version_id;
  });
  if (found == manifest.versions.end()) return fail("History version '" + version_id + "' was not found.");
  const HistoryVersion chosen = *found;
  const auto saved_copy = place.history / chosen.file_name;
  // The name comes out of the manifest, a file on disk, so it must be one plain name before it is
  // used as a source. The test stands before the save below, so a missing copy leaves document and
  // history as they were.
  if (windows_path_components(chosen.file_name) != 1 || chosen.file_name == "." || chosen.file_name == ".." ||
      chosen.file_name.find_first_of("/\\") != std::string::npos || !exists_as_file(saved_copy)) {
    return fail("History file '" + chosen.file_name + "' is missing.");
  }
  // If this save fails, the document is not overwritten. It adds an entry to the manifest on disk,
  // so the `manifest` read above is out of date from here on and must not be written back.
  QZ_TRY_VOID(save_version_at(place, "before-restore"));
  // The document keeps its own mode, as when its editor saves it.
  if (auto copied = fs::copy_file_atomically(saved_copy, place.document, fs::replaced_file_mode(place.document));
      !copied) {
    return fail("Failed to restore version: " + copied.error().io.display());
  }
  // With versions 1 to 3 and a restore of 1, the earlier state becomes version 4 and the answer is
  // version 1.
  return chosen;
}

// Reading and parsing failures both come back as errors, so a caller can't mistake a damaged
// manifest for an empty history.
StudioValue<HistoryManifest> read_history_manifest(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text) return fail("Failed to read history manifest: " + text.error().io.display());
  auto manifest = json::decode_text<HistoryManifest>(*text);
  if (!manifest) return fail("Failed to parse history manifest: " + manifest.error().display());
  return std::move(*manifest);
}

// Creates the folder if needed, so it also works for a path whose history folder does not exist
// yet. The text is indented before it is written.
StudioResult write_history_manifest(const std::filesystem::path& path, const HistoryManifest& manifest) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail("Failed to create history folder: " + error.message());
  const std::string text = json::indent_compact_text(json::encode_text(manifest));
  if (auto written = fs::write_file_atomically(path, text, fs::user_file_mode()); !written) {
    return fail("Failed to write history manifest: " + written.error().io.display());
  }
  return {};
}

}  // namespace qz::practice
