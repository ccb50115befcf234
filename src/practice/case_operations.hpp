#pragma once
// A client's cases: creating, reading, listing and updating them. A case
// folder is named by its slug and renamed only when a new number changes it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

StudioValue<CaseRecord> create_case(const std::string& root, const std::string& client_name,
                                    const std::optional<std::string>& number);
StudioValue<CaseRecord> get_case(const std::string& root, const std::string& client_name,
                                 const std::string& case_slug);
// The client's cases, the most recently updated first.
// Reads `case.json` afresh under the cabinet's lock, applies `change` and
// writes it back.
StudioResult update_case_record(const std::string& root, const std::string& client_folder, const std::string& case_slug,
                                const std::function<void(CaseRecord&)>& change);
StudioValue<std::vector<CaseRecord>> list_cases(const std::string& root, const std::string& client_name);
StudioValue<CaseRecord> update_case(const std::string& root, const std::string& client_name,
                                    const std::string& case_slug, const CasePatch& patch);

}  // namespace qz::practice
