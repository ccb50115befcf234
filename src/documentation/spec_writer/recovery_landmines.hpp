#pragma once
// The landmines recorded on the paths a spec names, as a Markdown section
// put in front of the Session Plan repair request, so the model does not
// re-introduce known pitfalls. Blocking (the main database, note files).

#include <string>
#include <vector>

#include "core/result.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

// Empty when there are no paths, no ordinary vault row or no landmine among
// the first 25 notes on the paths.
Result<std::string, recall::RecallVaultError> render_recovery_landmines(storage::Database& database,
                                                                        const std::string& project_path,
                                                                        const std::vector<std::string>& spec_paths);
// The short form (links and titles only), for a vault folder that cannot be used.
[[nodiscard]] std::string render_landmine_link_list(const std::vector<recall::RecallNoteRow>& landmines);

}  // namespace qz::documentation
