#pragma once
// The recall brief of a prompt: the notes of the project's recall vault
// (the folder ".recall" in the project) that matter for it, chosen with the
// help of a language model, rendered as a brief in front of the prompt, and
// logged as one `recall_enrichments` row. Never fails towards its caller:
// anything that goes wrong leaves the prompt unchanged, with a log line.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "recall/enricher/recall_model_client.hpp"
#include "recall/enricher/recall_vault.hpp"
#include "settings/settings_sections.hpp"

namespace qz::recall {

// The brief, a blank line, then the prompt; the prompt alone for an empty brief.
[[nodiscard]] std::string prepend_recall_brief(std::string_view brief, std::string_view prompt);

// With `enabled` off or mode `off` the vault is not touched. The vault work
// runs on the blocking pool, the model calls on the caller's executor. In
// mode `suggested` a failed selection falls back to every gathered note; in
// mode `enforced` it leaves the prompt without a brief. A vault of nullptr
// (none built for this process) leaves the prompt unchanged.
boost::asio::awaitable<std::string> enrich_prompt_with_recall(std::shared_ptr<RecallVault> vault,
                                                              settings::RecallConfig config,
                                                              RecallModelAccess access, std::string project_path,
                                                              std::string prompt, std::string session_id);

}  // namespace qz::recall
