#!/bin/sh
# A stand-in Claude Code CLI in stream-json mode, for the process tests.
#
# It records its arguments (NUL-separated) and environment (env -0) in
# $FAKE_CLAUDE_RECORD (or ./fake-record), appends each prompt line to its
# "prompts" file and each control request to its "controls" file, then
# reads stdin lines:
#   - a user line: answers system/init (once), an assistant text and a result;
#     with FAKE_CLAUDE_RUN_HOOKS=1 it first runs the PreToolUse and
#     UserPromptSubmit commands of its --settings through /bin/sh -c, as the
#     real CLI does, and keeps their output in the record folder;
#   - a control request: answers control_response success with its id; with
#     FAKE_CLAUDE_REORDER=1 each answer waits for the next request and the two
#     go out newest first.
# Usage switches:
#   FAKE_CLAUDE_USAGE=<json>   a get_usage request is answered with these rate_limits
#   FAKE_CLAUDE_USAGE_UNSUPPORTED=1  get_usage is refused as an unknown subtype
#   with -p (the wake turn): prints the lines of $FAKE_CLAUDE_WAKE_LINES (a
#   file), then a result line unless FAKE_CLAUDE_WAKE_EXIT is set, in which
#   case it writes FAKE_CLAUDE_STDERR_LINES stderr lines and exits with it
# Fault switches:
#   FAKE_CLAUDE_EXIT=<code>    write FAKE_CLAUDE_STDERR_LINES lines to stderr
#                              (then FAKE_CLAUDE_STDERR_TEXT, when set), exit
#   FAKE_CLAUDE_EXIT_ON_PROMPT=<code>  the same at the first user line, which
#                              gets no answer
#   FAKE_CLAUDE_HOLD_PROMPT=1  a user line gets no answer (the turn stays open)
#   FAKE_CLAUDE_INTERRUPT_RESULT=<reason>  a user line gets only the init (after
#                              the hooks, the turn stays open) and an interrupt
#                              ends it after its answer with the error result
#                              the real CLI gives a stopped tool call: is_error
#                              true, that terminal_reason, stop_reason tool_use
#   FAKE_CLAUDE_TURN_LINES=<file>  each answer prints the file's lines (tool
#                              calls and their results) before its text
#   FAKE_CLAUDE_INIT_GIVEN_MODE=1  the init reports the --permission-mode it
#                              was given, as the real CLI does
#   a private review request (a prompt asking for the attestation pair) is
#   answered with the PASS pair carrying its token (or the token in the
#   working directory's .fake-reviewer-token, when there is one) and a result
#   with usage, after an init reporting the --permission-mode it was given
#   FAKE_CLAUDE_GARBAGE=<n>    print n lines that are not JSON before anything else
#   FAKE_CLAUDE_HUGE_LINE=<n>  then print one line of n bytes (not JSON)
#   FAKE_CLAUDE_HUGE_STDERR=<n>  with FAKE_CLAUDE_EXIT: first one stderr line of n bytes
#   FAKE_CLAUDE_CHILD=1        start a grandchild that sleeps (pid in the record)
#   FAKE_CLAUDE_IGNORE_TERM=1  ignore SIGTERM
#   FAKE_CLAUDE_SKIP_TITLE_HOOK=1  run only the PreToolUse hook (the title hook
#                              would run the test program as the title helper)

if [ "$1" = "--version" ]; then
  echo "${FAKE_CLAUDE_VERSION:-2.1.207} (Claude Code)"
  exit 0
fi

# A managed child inherits almost nothing: then the record folder is
# fake-record in the working directory, when it exists.
record=${FAKE_CLAUDE_RECORD:-}
[ -z "$record" ] && [ -d "$PWD/fake-record" ] && record=$PWD/fake-record
# Each record file appears whole (written aside, then renamed): a test that
# sees it may read it at once.
if [ -n "$record" ]; then
  printf '%s\000' "$@" > "$record/args.$$" && mv -f "$record/args.$$" "$record/args"
  env -0 > "$record/env.$$" && mv -f "$record/env.$$" "$record/env"
fi
[ "${FAKE_CLAUDE_IGNORE_TERM:-}" = "1" ] && trap '' TERM

settings=
permission_mode=default
wake_turn=
while [ $# -gt 0 ]; do
  [ "$1" = "--settings" ] && settings=$2
  [ "$1" = "--permission-mode" ] && permission_mode=$2
  [ "$1" = "-p" ] && wake_turn=1
  shift
done

if [ -n "${FAKE_CLAUDE_CHILD:-}" ]; then
  sleep 300 &
  [ -n "$record" ] && echo $! > "$record/grandchild.$$" && mv -f "$record/grandchild.$$" "$record/grandchild"
fi

i=0
while [ "$i" -lt "${FAKE_CLAUDE_GARBAGE:-0}" ]; do
  echo "not json $i"
  i=$((i + 1))
done

# n bytes of "x" and a line feed.
huge_line() {
  head -c "$1" /dev/zero | tr '\000' x
  echo
}

[ -n "${FAKE_CLAUDE_HUGE_LINE:-}" ] && huge_line "$FAKE_CLAUDE_HUGE_LINE"

fail_now() {
  [ -n "${FAKE_CLAUDE_HUGE_STDERR:-}" ] && huge_line "$FAKE_CLAUDE_HUGE_STDERR" >&2
  i=1
  while [ "$i" -le "${FAKE_CLAUDE_STDERR_LINES:-0}" ]; do
    echo "stderr line $i" >&2
    i=$((i + 1))
  done
  [ -n "${FAKE_CLAUDE_STDERR_TEXT:-}" ] && printf '%s\n' "$FAKE_CLAUDE_STDERR_TEXT" >&2
  exit "$1"
}

[ -n "${FAKE_CLAUDE_EXIT:-}" ] && fail_now "$FAKE_CLAUDE_EXIT"

if [ -n "$wake_turn" ]; then
  [ -n "${FAKE_CLAUDE_WAKE_LINES:-}" ] && cat "$FAKE_CLAUDE_WAKE_LINES"
  [ -n "${FAKE_CLAUDE_WAKE_EXIT:-}" ] && fail_now "$FAKE_CLAUDE_WAKE_EXIT"
  printf '%s\n' '{"type":"result","subtype":"success","is_error":false,"result":"ok"}'
  exit 0
fi

# The n-th "command" of the settings document (1: approval, 2: title).
hook_command() {
  printf '%s' "$settings" | sed 's/"command":"/\n/g' | sed -n "$(($1 + 1))p" | sed 's/",.*//; s/\\"/"/g'
}

run_hooks() {
  approval=$(hook_command 1)
  title=$(hook_command 2)
  printf '%s' '{"session_id":"cli","tool_name":"Bash","tool_input":{"command":"ls"}}' |
    /bin/sh -c "$approval" > "$record/approval-output" 2>&1
  [ "${FAKE_CLAUDE_SKIP_TITLE_HOOK:-}" = "1" ] && return
  printf '%s' '{"session_id":"cli","prompt":"Please refactor the parser"}' |
    /bin/sh -c "$title" > "$record/title-output" 2>&1
}

initialized=
held=
while IFS= read -r line; do
  case $line in
    *'"type":"control_request"'*)
      [ -n "$record" ] && printf '%s\n' "$line" >> "$record/controls"
      id=$(printf '%s' "$line" | sed 's/.*"request_id":"\([^"]*\)".*/\1/')
      reply="{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"$id\",\"response\":{}}}"
      case $line in
        *'"subtype":"get_usage"'*)
          if [ "${FAKE_CLAUDE_USAGE_UNSUPPORTED:-}" = "1" ]; then
            reply="{\"type\":\"control_response\",\"response\":{\"subtype\":\"error\",\"request_id\":\"$id\",\"error\":\"Unsupported control request subtype: get_usage\"}}"
          elif [ -n "${FAKE_CLAUDE_USAGE:-}" ]; then
            reply="{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"$id\",\"response\":{\"rate_limits\":$FAKE_CLAUDE_USAGE}}}"
          fi
          ;;
        *'"subtype":"interrupt"'*)
          if [ -n "${FAKE_CLAUDE_INTERRUPT_RESULT:-}" ]; then
            reply="$reply
{\"type\":\"result\",\"subtype\":\"error_during_execution\",\"is_error\":true,\"result\":\"[ede_diagnostic] result_type=user last_content_type=n/a stop_reason=tool_use\",\"stop_reason\":\"tool_use\",\"terminal_reason\":\"$FAKE_CLAUDE_INTERRUPT_RESULT\",\"duration_ms\":9,\"num_turns\":1,\"session_id\":\"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a\"}"
          fi
          ;;
      esac
      if [ "${FAKE_CLAUDE_REORDER:-}" = "1" ]; then
        if [ -n "$held" ]; then
          printf '%s\n%s\n' "$reply" "$held"
          held=
        else
          held=$reply
        fi
      else
        printf '%s\n' "$reply"
      fi
      ;;
    *'"type":"user"'*)
      [ -n "$record" ] && printf '%s\n' "$line" >> "$record/prompts"
      [ -n "${FAKE_CLAUDE_EXIT_ON_PROMPT:-}" ] && fail_now "$FAKE_CLAUDE_EXIT_ON_PROMPT"
      [ "${FAKE_CLAUDE_HOLD_PROMPT:-}" = "1" ] && continue
      [ "${FAKE_CLAUDE_RUN_HOOKS:-}" = "1" ] && run_hooks
      if [ -z "$initialized" ]; then
        mode=default
        case $line in *'QUILLARBOR_REVIEW_ATTESTATION '*) mode=$permission_mode ;; esac
        [ "${FAKE_CLAUDE_INIT_GIVEN_MODE:-}" = "1" ] && mode=$permission_mode
        printf '%s\n' "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a\",\"model\":\"claude-test\",\"permissionMode\":\"$mode\",\"tools\":[],\"mcp_servers\":[]}"
        initialized=1
      fi
      [ -n "${FAKE_CLAUDE_INTERRUPT_RESULT:-}" ] && continue
      [ -n "${FAKE_CLAUDE_TURN_LINES:-}" ] && cat "$FAKE_CLAUDE_TURN_LINES"
      token=$(printf '%s' "$line" | sed -n 's/.*QUILLARBOR_REVIEW_ATTESTATION \([0-9a-f-]*\): PASS.*/\1/p')
      if [ -n "$token" ]; then
        [ -f .fake-reviewer-token ] && token=$(cat .fake-reviewer-token)
        printf '%s\n' "{\"type\":\"assistant\",\"message\":{\"id\":\"msg_r\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-test\",\"content\":[{\"type\":\"text\",\"text\":\"Every criterion holds.\\nORCHESTRATION_VERDICT: PASS\\nQUILLARBOR_REVIEW_ATTESTATION $token: PASS\"}]},\"session_id\":\"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a\"}"
        printf '%s\n' '{"type":"result","subtype":"success","is_error":false,"duration_ms":7,"num_turns":1,"result":"done","stop_reason":"end_turn","usage":{"input_tokens":120,"output_tokens":34},"session_id":"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a","total_cost_usd":0.25}'
        continue
      fi
      printf '%s\n' '{"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-test","content":[{"type":"text","text":"hello"}]},"session_id":"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a"}'
      printf '%s\n' '{"type":"result","subtype":"success","is_error":false,"duration_ms":5,"num_turns":1,"result":"hello","session_id":"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a","total_cost_usd":0.01}'
      ;;
  esac
done
exit 0
