#pragma once
// What the user does with an inbox item besides marking it read: dismiss
// it, accept a portal's new-case candidate as a case of its client, or
// accept a proposed folder as a client.

#include <string>
#include <vector>

#include "practice/inbox_and_jobs.hpp"
#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

// The remaining items.
StudioValue<std::vector<InboxItem>> dismiss_inbox_item(const std::string& root, const std::string& id);
// Creates the case from the candidate's snapshot, stores the snapshot as the
// case's first and removes the item.
StudioValue<CaseRecord> accept_new_case(const std::string& root, const std::string& id);
// Imports the proposed folder and marks the item read.
StudioValue<ClientDetail> accept_folder_client(const std::string& root, const std::string& id);

}  // namespace qz::practice
