/*
 * Prepares what a CLI child is started with: its arguments, prompt text, private files and
 * environment. Nothing here starts a process; the functions return a value or an error text. The
 * two file writers check the session id as a folder name and then share one helper. The
 * environment of a normal session is a copy of the parent's with a few changes, while a managed
 * one is rebuilt from an allow list and folders in its own home, after which the session variables
 * must be set a second time.
 */
#include "agents/claude_code/process/claude_launch.hpp"

#include <fmt/format.h>

#include <system_error>

#include "agents/user_folders.hpp"
#include "core/json/writer.hpp"
#include "core/white_space.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::claude_code {

// The model is told to copy this shape, so the fence tag and the JSON keys decide what its
// question looks like. Whatever recognises the block has to change together with them.
const std::string_view kAskUserQuestionGuidance =
    "# Asking the user a multiple-choice question\n"
    "\n"
    "The `AskUserQuestion` tool is unavailable in this environment. When \xE2\x80\x94"" and only when \xE2\x80\x94"" you need the user to pick among a small set of discrete options (a pick-one or pick-many decision), do NOT ask in prose and do NOT claim you lack a way to ask. Instead emit your question as a single fenced code block tagged `quillarbor-question` containing one JSON object, then STOP and wait for the answer. Use this exact shape:\n"
    "\n"
    "```quillarbor-question\n"
    "{\"questions\":[{\"header\":\"Short label\",\"question\":\"The question?\",\"multiSelect\":false,\"options\":[{\"label\":\"Option A\",\"description\":\"what it means\"},{\"label\":\"Option B\",\"description\":\"what it means\"}]}]}\n"
    "```\n"
    "\n"
    "Rules: put nothing after the block; keep option labels short; set `\"multiSelect\":true` only when several options may be chosen together; you may include more than one entry in `questions` to ask a few related choices at once. For open-ended input (not a fixed set of choices), just ask in plain text as usual.";

// PATH and the home variables are not listed because apply_managed_claude_environment sets them
// itself.
const std::vector<std::string_view> kManagedEnvAllowList = {
    "SystemRoot",    "WINDIR",      "ComSpec",      "PATHEXT",  "TEMP",     "TMP",       "TMPDIR",
    "LANG",          "LC_ALL",      "LC_CTYPE",     "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS",
    "HTTP_PROXY",    "HTTPS_PROXY", "ALL_PROXY",    "NO_PROXY", "http_proxy", "https_proxy", "all_proxy",
    "no_proxy"};

namespace claude_launch_detail {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths are also what makes indexing b in the loop valid.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z and does not depend on the locale; other bytes must match exactly.
    // "Http_Proxy" equals "HTTP_PROXY", since the underscore is left as it is.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_allow_listed(std::string_view name) {
  for (auto allowed : kManagedEnvAllowList) {
    if (equals_ignoring_ascii_case(name, allowed)) return true;
  }
  return false;
}

// A session id names a folder of its own: no separators, no dot names.
bool is_plain_file_name(std::string_view name) {
  // An empty name would lead to the sessions folder itself, ".." to its parent, and a NUL would
  // cut the path short at the system call. Dots inside a longer name, as in "a..b", are allowed.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Runs twice for a managed session, so a repeated call has to leave the same values.
void set_session_variables(ChildEnvironment& env, const ClaudeEnvironmentInputs& inputs) {
  env.set("ENABLE_TOOL_SEARCH", "auto:100");
  // The token is set only along with the port; a token given without one is ignored.
  if (inputs.approval_port) {
    env.set("QUILLARBOR_APPROVAL_PORT", std::to_string(*inputs.approval_port));
    if (inputs.approval_token) env.set("QUILLARBOR_APPROVAL_TOKEN", *inputs.approval_token);
  }
  env.set("QUILLARBOR_SESSION_ID", inputs.session_id);
  if (inputs.managed_home) env.set("QUILLARBOR_MANAGED_ORCHESTRATION", "1");
}

}  // namespace claude_launch_detail

std::vector<std::string> build_claude_args(bool response_only, bool managed) {
  // Managed is decided first, so response_only has no effect there: (true, true) gives the managed
  // list.
  if (managed) {
    return {"--input-format", "stream-json", "--output-format", "stream-json", "--include-partial-messages",
            "--verbose", "--permission-mode", "dontAsk", "--thinking-display", "summarized", "--setting-sources", "",
            "--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})", "--disable-slash-commands", "--no-chrome",
            "--no-session-persistence"};
  }
  std::vector<std::string> args = {"--input-format", "stream-json", "--output-format", "stream-json",
                                   "--include-partial-messages", "--verbose"};
  // Only the normal mode gets this flag; the response-only list below restricts the tools instead.
  if (!response_only) args.emplace_back("--dangerously-skip-permissions");
  args.emplace_back("--thinking-display");
  args.emplace_back("summarized");
  if (response_only) {
    // A flag and its value are separate elements paired by position, so a new entry must not come
    // between --mcp-config and its JSON.
    for (const char* arg : {"--tools", "", "--mcp-config", R"({"mcpServers":{}})", "--strict-mcp-config",
                            "--disable-slash-commands"}) {
      args.emplace_back(arg);
    }
  }
  return args;
}

std::optional<std::string> build_internal_mcp_config(const std::vector<InternalMcpServer>& servers) {
  json::Object entries;
  for (const auto& server : servers) {
    // Trimming comes before both the blank check and the key, so " a " and "a" are the same
    // server.
    auto name = trim_white_space(server.name);
    auto url = trim_white_space(server.url);
    if (name.empty() || url.empty()) continue;
    // On a repeated name the later server wins: "a" with url1 and then "a" with url2 leaves only
    // url2.
    entries.insert_or_assign(std::string(name), json::Object{{"type", "http"}, {"url", std::string(url)}});
  }
  // Returns nothing rather than an empty server object, so the caller can tell that there is no
  // configuration to write.
  if (entries.empty()) return std::nullopt;
  return json::to_string(json::Object{{"mcpServers", std::move(entries)}});
}

Result<void, std::string> require_managed_claude_version(const std::optional<SemanticVersion>& version) {
  if (!version) {
    // An unknown version is refused like an old one. These texts spell the number out, so they
    // have to change together with kMinManagedClaudeVersion.
    return fail(std::string("Managed orchestration requires a verifiable Claude Code version of at least 2.1.207"));
  }
  // Parsed once, on first use. The result is dereferenced without a check, so the constant must
  // stay a valid version.
  static const SemanticVersion minimum = *parse_semantic_version(kMinManagedClaudeVersion);
  // The minimum itself passes: 2.1.206 is refused, 2.1.207 is accepted.
  if (*version < minimum) {
    return fail(fmt::format(
        "Managed orchestration requires Claude Code 2.1.207 or newer for fail-closed tool isolation; detected {}",
        version->text()));
  }
  return {};
}

std::string appended_system_prompt(const std::optional<std::string>& base_prompt) {
  if (!base_prompt || is_blank(*base_prompt)) return std::string(kAskUserQuestionGuidance);
  // The base prompt is kept untrimmed, and the empty line starts the guidance heading as a
  // paragraph of its own.
  return *base_prompt + "\n\n" + std::string(kAskUserQuestionGuidance);
}

namespace {

// <sessions dir>/<session id>/<file name>, or the step that failed.
Result<std::filesystem::path, fs::FileError> write_in_session_folder(std::string_view session_id,
                                                                     std::string_view file_name, std::string_view text) {
  // Joins the id unchecked, so callers must have passed it through is_plain_file_name first.
  const auto folder = rorarazivo_sessions_dir() / std::string(session_id);
  if (auto created = fs::create_private_dirs(folder); !created) return fail(std::move(created.error()));
  const auto path = folder / std::string(file_name);
  // The atomic write replaces the file as a whole, so a reader sees the old text or the new one
  // and no half-written mix.
  if (auto written = fs::write_file_atomically(path, text, 0600, fs::Persistence::kVisible); !written) {
    return fail(std::move(written.error()));
  }
  return path;
}

std::string unnamed_folder_text(std::string_view session_id) {
  return fmt::format("session id '{}' cannot name a folder", session_id);
}

}  // namespace

Result<std::filesystem::path, std::string> write_session_file(std::string_view session_id, std::string_view file_name,
                                                               std::string_view text) {
  // Checked before anything touches the disk, so a refused id leaves no folder behind.
  if (!claude_launch_detail::is_plain_file_name(session_id)) return fail(unnamed_folder_text(session_id));
  auto written = write_in_session_folder(session_id, file_name, text);
  if (!written.has_value()) return fail(written.error().display());
  return std::move(*written);
}

Result<std::filesystem::path, std::string> write_append_system_prompt_file(std::string_view session_id,
                                                                            std::string_view text) {
  if (!claude_launch_detail::is_plain_file_name(session_id)) return fail(unnamed_folder_text(session_id));
  // The name is fixed, so a later write for the same session replaces the earlier prompt.
  auto written = write_in_session_folder(session_id, "claude-append-system-prompt.md", text);
  // The start's warning shows the system's reason alone, as for any I/O error.
  if (!written.has_value()) return fail(written.error().io.display());
  return std::move(*written);
}

Result<void, std::string> apply_managed_claude_environment(ChildEnvironment& env, const ChildEnvironment& parent,
                                                           const std::filesystem::path& managed_home,
                                                           const std::string& path_value) {
  // env and parent must be different objects, or this would empty the table the next loop reads
  // from.
  env.clear();
  for (const auto& [name, value] : parent.variables()) {
    // The variable keeps the parent's spelling of its name, not the one in the allow list.
    if (claude_launch_detail::is_allow_listed(name)) env.set(name, value);
  }
  const auto config = managed_home / ".config";
  const auto share = managed_home / ".local" / "share";
  const auto cache = managed_home / ".cache";
  // Folders are created before any variable points at them. On a failure env is already cleared
  // and only partly filled, so the caller must not use it.
  for (const auto& folder : {config, share, cache}) {
    if (auto created = fs::create_private_dirs(folder); !created) {
      // The folder is named once; the reason is the system's alone.
      return fail(fmt::format("Could not create isolated managed Claude runtime directory {}: {}", folder.string(),
                              created.error().io.display()));
    }
  }
  // For a managed home of /h this gives HOME=/h, XDG_CONFIG_HOME=/h/.config,
  // XDG_CACHE_HOME=/h/.cache, and /h/.local/share for XDG_DATA_HOME and both APPDATA variables.
  env.set("PATH", path_value);
  env.set("HOME", managed_home.string());
  env.set("USERPROFILE", managed_home.string());
  env.set("APPDATA", share.string());
  env.set("LOCALAPPDATA", share.string());
  env.set("XDG_CONFIG_HOME", config.string());
  env.set("XDG_DATA_HOME", share.string());
  env.set("XDG_CACHE_HOME", cache.string());
  return {};
}

Result<ChildEnvironment, std::string> build_claude_environment(const ChildEnvironment& parent,
                                                               const ClaudeEnvironmentInputs& inputs) {
  // Works on a copy, so the parent's table is unchanged and can still be read as the source for
  // the managed rebuild.
  ChildEnvironment env = parent;
  // Claude Code sets these markers for the processes it starts. Left in, they would make the child
  // look nested when this program was itself started from such a session.
  env.remove("CLAUDECODE");
  env.remove("CLAUDE_CODE_ENTRYPOINT");
  claude_launch_detail::set_session_variables(env, inputs);
  // A normal session keeps the rest of the parent's variables and only gets its own PATH.
  if (!inputs.managed_home) {
    env.set("PATH", inputs.path_value);
    return env;
  }
  QZ_TRY_VOID(apply_managed_claude_environment(env, parent, *inputs.managed_home, inputs.path_value));
  // The managed rebuild has cleared the table, including the session variables set above, so they
  // are set again.
  claude_launch_detail::set_session_variables(env, inputs);
  return env;
}

}  // namespace qz::agents::claude_code
