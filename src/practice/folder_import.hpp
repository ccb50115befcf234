#pragma once
// Folders turned into clients: one folder or every sub-folder of a parent
// imported (only a fiche is written, the folder is left as it is), the
// cabinet's client-like folders proposed, and the cabinet watch that files
// each new proposal in the inbox.

#include <string>
#include <vector>

#include "git/paths/display_path.hpp"
#include "practice/inbox_and_jobs.hpp"
#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

struct FolderCandidate {
  std::string name;         // display text: a name that is not UTF-8 shows U+FFFD
  std::string folder_path;  // the folder's own bytes, written as display text
};

StudioValue<ClientDetail> import_client_folder(const std::string& root, const std::string& folder_path);
// Folders that are already clients are passed over.
StudioValue<std::vector<ClientDetail>> import_parent_folder(const std::string& root, const std::string& parent_path);
StudioValue<std::vector<FolderCandidate>> propose_client_folders(const std::string& root);
// The "new_folder_client" items this run filed: none for an ignored folder
// or one an unread proposal already names.
StudioValue<std::vector<InboxItem>> watch_cabinet(const std::string& root);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::FolderCandidate> {
  using T = qz::practice::FolderCandidate;
  static constexpr std::string_view name = "FolderCandidate";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field_with<qz::git::DisplayPathCodec>("folderPath", &T::folder_path));
};
