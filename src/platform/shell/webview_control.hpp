#pragma once
// Requests to a window's web view: evaluate a script, reload the page, ask
// for or withdraw the user's attention. The shell delivers them to the page
// through the window's event stream (events "shell:eval-script" with
// {"script": ...}, "shell:reload" with null and "shell:request-attention" with
// {"active": bool}), which the interface's bridge script carries out. The
// request does not wait for the script to run or the page to load.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::shell {

class ApplicationHandle;

inline constexpr std::string_view kEvalScriptEvent = "shell:eval-script";
inline constexpr std::string_view kReloadEvent = "shell:reload";
inline constexpr std::string_view kAttentionEvent = "shell:request-attention";

// Fails with "window not found: <label>" when no such window exists.
Result<void, std::string> request_eval_script(const ApplicationHandle& app, std::string_view label,
                                              std::string_view script);
Result<void, std::string> request_reload(const ApplicationHandle& app, std::string_view label);
// Marks the window's attention state (listed with the window) and asks the
// interface to show it.
Result<void, std::string> request_attention(const ApplicationHandle& app, std::string_view label, bool active);

}  // namespace qz::shell
