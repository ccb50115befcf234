#!/usr/bin/env bash
# Runs the README's "Driving the core with curl" as a person would paste it:
# the indented blocks of its part "From a prompt to a commit", then a restart
# of the core, then the blocks of "After a restart: reopen, merge, reclaim",
# all in one shell, against a core this script starts with a home and data
# folder of its own and the stand-in Claude CLI first on PATH. Every call
# must succeed (the README's `call` fails on a refusal); at the end main
# holds the one commit and its merge, the reopened agent was started on the
# stored conversation and the worktree is gone.
#
#   driving_the_core.sh <quillarbor executable> <source tree>
set -euo pipefail

exe=${1:?"the quillarbor executable"}
source_dir=${2:?"the source tree"}
readme=$source_dir/README.md

# The indented lines of one "### " part of the README, up to the next heading.
part() {
  awk -v title="### $1" '
    $0 == title { inside = 1; next }
    inside && /^#/ { exit }
    inside && /^    / { print substr($0, 5); next }
    inside && /^$/ { print }
  ' "$readme"
}

first_part=$(part "From a prompt to a commit")
second_part=$(part "After a restart: reopen, merge, reclaim")
[[ -n ${first_part//[[:space:]]/} ]] || { echo "README.md: no part \"From a prompt to a commit\"" >&2; exit 1; }
[[ -n ${second_part//[[:space:]]/} ]] || { echo "README.md: no part \"After a restart: reopen, merge, reclaim\"" >&2; exit 1; }

root=$(mktemp -d)
core_pid=
cleanup() {
  local status=$?
  if ((status != 0)) && [[ -f $root/core.out ]]; then
    echo "the core's output:" >&2
    tail -n 40 "$root/core.out" >&2
  fi
  if [[ -n $core_pid ]] && kill -0 "$core_pid" 2>/dev/null; then
    kill -TERM "$core_pid"
    wait "$core_pid" || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

# The person's account: the default folders under a home of its own, a git
# identity for the commits, the stand-in agent first on PATH, and nothing
# that points the core or curl elsewhere.
export HOME=$root/home
mkdir -p "$HOME" "$root/tools" "$root/record" "$root/work"
for name in QUILLARBOR_APP_DATA_DIR QUILLARBOR_HOME QUILLARBOR_SHELL_PORT XDG_DATA_HOME XDG_STATE_HOME \
            XDG_CONFIG_HOME XDG_RUNTIME_DIR GIT_CONFIG_GLOBAL GIT_DIR GIT_WORK_TREE DISPLAY WAYLAND_DISPLAY; do
  unset "$name"
done
ln -s "$source_dir/tests/fakes/fake_claude_stream.sh" "$root/tools/claude"
export PATH=$root/tools:/usr/bin:/bin
export FAKE_CLAUDE_RECORD=$root/record
export QUILLARBOR_CONFIRM_PROGRAM=/bin/false
nowhere=http://127.0.0.1:9
for name in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY QUILLARBOR_PROVIDER_API_BASE \
            QUILLARBOR_MODEL_CATALOG_URL QUILLARBOR_NPM_REGISTRY QUILLARBOR_RENDER_API_BASE \
            QUILLARBOR_RELEASE_CONTENT_BASE_URL QUILLARBOR_CLOUD_API_BASE; do
  export "$name=$nowhere"
done
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
git config --global user.name "Ada Newcomer"
git config --global user.email ada@example.invalid
git config --global init.defaultBranch main

project=$HOME/src/myproject
mkdir -p "$project"
git -C "$project" init -q
echo "# My project" > "$project/README.md"
git -C "$project" add README.md
git -C "$project" commit -qm "Start the project"

# Starts the core and waits for its start line (a limit only for a hang).
start_core() {
  : > "$root/core.out"
  "$exe" >> "$root/core.out" 2>&1 &
  core_pid=$!
  for _ in $(seq 1200); do
    grep -q "^Quillarbor core running at" "$root/core.out" && return 0
    kill -0 "$core_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the core did not start:" >&2
  cat "$root/core.out" >&2
  exit 1
}
restart_core() {
  kill -TERM "$core_pid"
  wait "$core_pid" || { echo "the core did not end cleanly" >&2; cat "$root/core.out" >&2; exit 1; }
  start_core
}

cd "$root/work"
start_core
{
  printf '%s\n' "$first_part"
  echo "restart_core"
  printf '%s\n' "$second_part"
} > "$root/road.sh"
# In this shell, as in the person's terminal: what the first part keeps
# is there after the restart, and the first refused call ends the run.
# shellcheck disable=SC1091
source "$root/road.sh"

# What the road left behind.
fail() {
  echo "after the README's driving block: $*" >&2
  exit 1
}
git -C "$project" cat-file -e main:hello.txt 2>/dev/null || fail "main has no hello.txt from the merge"
subjects=$(git -C "$project" log --topo-order --format=%s main | tr '\n' '|')
[[ $subjects == "Merge the hello|Say hello|Start the project|" ]] || fail "main's history is $subjects"
# The stand-in names its conversation 9d8e7f6a-...: the reopened agent goes on with it.
resumed=$(tr '\0' '\n' < "$root/record/args" | grep -x -A1 -- "--resume" | tail -n 1 || true)
[[ $resumed == 9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a ]] || fail "the reopened agent was not started on the stored conversation"
(($(git -C "$project" worktree list --porcelain | grep -c "^worktree ") == 1)) ||
  fail "a worktree is left: $(git -C "$project" worktree list)"
echo "the README's driving block ran from the first prompt to the reclaim"
