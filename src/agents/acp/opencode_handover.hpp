#pragma once
// The checks and the claim of an OpenCode orchestration turn (a handover of
// one orchestration step to OpenCode), before any session is touched: the
// request's run id, project folder and prompt; the workspace key; the
// process-wide registry that lets one run id and one workspace be driven by
// one handover at a time; the name of a fresh handover session; and the
// check that a continued session still uses the requested model and effort.
//
// The registry is one lock around two sets, held only for the set
// operations; it is marked unusable for the rest of the process when a
// holder fails while changing it. Log target
// quillarbor_lib::commands::opencode.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"

namespace qz::agents::acp {

inline constexpr std::size_t kHandoverRunIdMaxBytes = 128;
inline constexpr std::size_t kHandoverPromptMaxBytes = 2'097'152;

// In this order: the run id (at most 128 bytes, not blank, no control
// character U+0000-U+001F or U+007F-U+009F), the project folder (an existing
// directory), the prompt (not blank, then at most 2 MiB untrimmed). Reads
// the file system.
Result<void, std::string> validate_handover_request(std::string_view run_id, const std::filesystem::path& project,
                                                    std::string_view prompt);

// The canonical absolute path of the project folder as text: links resolved,
// no case or separator folding (Linux paths are case-sensitive), so two
// spellings of one folder give one key. "Could not resolve the handover
// workspace: {error}".
Result<std::string, std::string> handover_workspace_key(const std::filesystem::path& project);

class OpenCodeHandoverRegistry;

// A held claim on a run id and a workspace key; dropping it releases both.
class OpenCodeHandoverClaim {
 public:
  OpenCodeHandoverClaim(OpenCodeHandoverClaim&& other) noexcept;
  OpenCodeHandoverClaim& operator=(OpenCodeHandoverClaim&&) = delete;
  OpenCodeHandoverClaim(const OpenCodeHandoverClaim&) = delete;
  OpenCodeHandoverClaim& operator=(const OpenCodeHandoverClaim&) = delete;
  ~OpenCodeHandoverClaim();

  [[nodiscard]] const std::string& run_id() const { return run_id_; }
  [[nodiscard]] const std::string& workspace_key() const { return workspace_key_; }

 private:
  friend class OpenCodeHandoverRegistry;
  OpenCodeHandoverClaim(std::shared_ptr<OpenCodeHandoverRegistry> registry, std::string run_id,
                        std::string workspace_key);
  std::shared_ptr<OpenCodeHandoverRegistry> registry_;
  std::string run_id_;
  std::string workspace_key_;
};

class OpenCodeHandoverRegistry : public std::enable_shared_from_this<OpenCodeHandoverRegistry> {
 public:
  // "OpenCode handover registry is unavailable.", "OpenCode handover run
  // {run id} is already active.", "Another OpenCode handover is already
  // active in this workspace."; a refusal leaves the registry as it was.
  Result<OpenCodeHandoverClaim, std::string> claim(std::string run_id, std::string workspace_key);

 private:
  friend class OpenCodeHandoverClaim;
  void release(const std::string& run_id, const std::string& workspace_key);

  struct Active {
    std::set<std::string> run_ids;
    std::set<std::string> workspace_keys;
  };
  sync::PoisonMutex<Active> active_;
};

// The registry of this process.
[[nodiscard]] const std::shared_ptr<OpenCodeHandoverRegistry>& opencode_handover_registry();

// "OpenCode handover " and the first 24 characters (not bytes) of the run id.
[[nodiscard]] std::string handover_session_name(std::string_view run_id);

// A blank or absent request accepts; otherwise the persisted value must equal
// it byte for byte: "The existing OpenCode session uses {label}
// '{persisted}', not requested '{requested}'." or "The existing OpenCode
// session has no persisted {label}; the requested value cannot be confirmed
// safely.".
Result<void, std::string> check_persisted_session_value(std::string_view label,
                                                        const std::optional<std::string>& persisted,
                                                        const std::optional<std::string>& requested);

}  // namespace qz::agents::acp
