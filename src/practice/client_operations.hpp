#pragma once
// Creating, reading and updating one client and listing its documents.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

StudioValue<ClientDetail> create_client(const std::string& root, const std::string& name);

// Reads only: viewing a client never rewrites its fiche.
StudioValue<ClientDetail> get_client(const std::string& root, const std::string& client_name);
// Refuses a folder that holds no cabinet first. Makes a trashed client
// active again; its trashed fiche stays in the trash.
StudioValue<ClientDetail> update_client(const std::string& root, const std::string& client_name,
                                        const ClientPatch& patch);

// Only the documents of `get_client`.
// The record the studio keeps for the client of `folder_name` (its fiche's,
// else its folder's client.json).
StudioValue<ClientRecord> read_client_record(const std::string& root, const std::string& folder_name);
// Reads the record afresh under the cabinet's lock, applies `change` and
// writes it back to both places: a job that waited on the portal changes
// only its own fields and never writes back a copy older than the user's edit.
// A client whose fiche lies in the trash gets only its client.json written.
StudioResult update_client_record(const std::string& root, const std::string& folder_name,
                                  const std::function<void(ClientRecord&)>& change);

StudioValue<std::vector<DocumentEntry>> list_documents(const std::string& root, const std::string& client_name);

// The documents of a client folder as a fiche, an import or an edit shows
// them: every entry but `client.json`, `cases` and the names the studio
// reserves, by lower-cased name; a folder that is gone has none.
StudioValue<std::vector<DocumentEntry>> list_client_documents(const std::filesystem::path& folder);

}  // namespace qz::practice
