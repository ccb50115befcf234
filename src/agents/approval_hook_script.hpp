#pragma once
// The approval hook an agent CLI runs before each tool call: one /bin/sh
// text for every agent family that has such a hook (Claude Code, Grok).
// It tags the pre-tool-use payload with the application's session id,
// posts it to the family's route of the approval server on loopback and
// prints the verdict; any failure (no port, no server, an error status, the
// request time-out, an empty answer) prints the family's deny reply. The
// approval token travels as a header that curl reads from descriptor 3,
// never on a command line.
//
// The session id is inserted as `"brindle_session_id":"{id}",` right after
// the payload's first "{" only when it is made of ASCII letters, digits and
// "-" (every application session id is a UUID): anything else could break
// out of the JSON string, and the payload then goes untagged.

#include <string>
#include <string_view>

namespace qz::agents {

// What the families' hooks differ in.
struct ApprovalHookFamily {
  std::string_view title;       // the script's first comment line
  std::string_view route;       // the approval server's path, e.g. "/tool-approval"
  std::string_view deny_reply;  // printed when no verdict came; holds no "'"
  int request_timeout_secs = 0;
  // Appends a line per call to ~/.quillarbor/approval-hook.log (rolled over
  // past 2,000,000 bytes), except under managed orchestration.
  bool keeps_log = false;
  int deny_exit_code = 0;  // the exit status after the deny reply
};

[[nodiscard]] std::string approval_hook_script_text(const ApprovalHookFamily& family);

}  // namespace qz::agents
