/*
 * Builds the shell hook text by filling the "__NAME__" placeholders of one fixed template with a
 * family's values. The values go in as raw text with no shell escaping, so each must already suit
 * the place it lands in. The finished script reads its input once, tags it, forwards it, and
 * prints either the server's answer or the deny reply.
 */
#include "agents/approval_hook_script.hpp"

namespace qz::agents {

namespace approval_hook_script_detail {

// The tag keeps the payload's own fields: with session ab-1, {"a":1} is sent as
// {"brindle_session_id":"ab-1","a":1}. curl's --fail turns an HTTP error status into a failed
// forward, which empties RESPONSE and so leads to the deny branch, as an empty answer does. An
// empty LOG_FILE makes log_line return at once.
constexpr std::string_view kHookTemplate = R"SH(#!/bin/sh
# __TITLE__
# Forwards the agent CLI's pre-tool-use payload to the Quillarbor approval
# server on loopback and prints its verdict. Any failure denies the tool call.
# The session's approval token is read by curl from descriptor 3, so it never
# appears on a command line.

DENY='__DENY_REPLY__'
LOG_FILE=__LOG_FILE__
INPUT_JSON=$(cat)

log_line() {
  [ -n "$LOG_FILE" ] || return 0
  [ "$QUILLARBOR_MANAGED_ORCHESTRATION" = "1" ] && return 0
  {
    TOOL_NAME=$(printf '%s' "$INPUT_JSON" | sed -n 's/.*"tool_name"[[:space:]]*:[[:space:]]*"\([^"\\]*\)".*/\1/p' | head -n 1)
    if [ -f "$LOG_FILE" ]; then
      size=$(wc -c < "$LOG_FILE" | tr -d ' ')
      if [ "${size:-0}" -gt 2000000 ]; then mv -f "$LOG_FILE" "$LOG_FILE.1"; fi
    fi
    printf '%s tool=%s session=%s branch=%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
      "${TOOL_NAME:-?}" "${QUILLARBOR_SESSION_ID:-?}" "$1" "$2" >> "$LOG_FILE"
  } 2>/dev/null
  return 0
}

# Tag the request with the Quillarbor session: inserted after the first "{".
BODY=$INPUT_JSON
case $QUILLARBOR_SESSION_ID in
  ''|*[!0-9A-Za-z-]*) ;;
  *)
    case $INPUT_JSON in
      *'{'*)
        BEFORE=${INPUT_JSON%%\{*}
        AFTER=${INPUT_JSON#*\{}
        BODY="${BEFORE}{\"brindle_session_id\":\"${QUILLARBOR_SESSION_ID}\",${AFTER}"
        ;;
    esac
    ;;
esac

forward() {
  case $QUILLARBOR_APPROVAL_PORT in
    ''|*[!0-9]*) return 1 ;;
  esac
  printf '%s' "$BODY" | curl --silent --fail --noproxy '*' --max-time __REQUEST_TIMEOUT__ \
    -X POST -H 'Content-Type: application/json' -H 'Expect:' -H @/dev/fd/3 --data-binary @- \
    "http://127.0.0.1:${QUILLARBOR_APPROVAL_PORT}__ROUTE__" 2>/dev/null 3<<TOKEN_HEADER
Authorization: Bearer ${QUILLARBOR_APPROVAL_TOKEN}
TOKEN_HEADER
}

# The first 200 characters of one line, counted in UTF-8 whatever the locale:
# a continuation byte belongs to the character before it, so no character is
# cut in two.
first_200_chars() {
  LC_ALL=C awk '{ n = 0; for (i = 1; i <= length($0); i++) { c = substr($0, i, 1); if ((c < "\200" || c >= "\300") && ++n > 200) break } printf "%s", substr($0, 1, i - 1) }'
}

RESPONSE=$(forward) || RESPONSE=
if [ -n "$RESPONSE" ]; then
  [ -n "$LOG_FILE" ] && log_line forward "resp=$(printf '%s' "$RESPONSE" | tr -d '\r\n' | first_200_chars)"
  printf '%s' "$RESPONSE"
  exit 0
fi

# Server unreachable, timed out, or silent. Deny explicitly and loudly.
log_line request-fail ""
printf '%s' "$DENY"
exit __DENY_EXIT__
)SH";

// The search resumes after the inserted value, so a value that contains its own placeholder is not
// expanded again and cannot loop.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace approval_hook_script_detail

std::string approval_hook_script_text(const ApprovalHookFamily& family) {
  using namespace approval_hook_script_detail;
  std::string text(kHookTemplate);
  replace_all(text, "__TITLE__", family.title);
  replace_all(text, "__DENY_REPLY__", family.deny_reply);
  // The path carries its own double quotes because the template has none there; the shell expands
  // $HOME when the hook runs, not here.
  replace_all(text, "__LOG_FILE__", family.keeps_log ? R"("$HOME/.quillarbor/approval-hook.log")" : "''");
  // curl takes a --max-time of 0 as no limit, so a family has to set a positive number of seconds.
  replace_all(text, "__REQUEST_TIMEOUT__", std::to_string(family.request_timeout_secs));
  replace_all(text, "__ROUTE__", family.route);
  replace_all(text, "__DENY_EXIT__", std::to_string(family.deny_exit_code));
  return text;
}

}  // namespace qz::agents
