#include "agents/claude_code/process/hook_scripts.hpp"

#include <fmt/format.h>

#include <system_error>

#include "agents/approval_hook_script.hpp"
#include "agents/user_folders.hpp"
#include "core/json/indent.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::claude_code {

namespace hook_scripts_detail {

constexpr std::string_view kProcessLogTarget = "quillarbor_lib::agents::claude_code::process";

constexpr agents::ApprovalHookFamily kApprovalHook{
    .title = "Quillarbor tool approval hook - DO NOT EDIT (auto-generated, v2)",
    .route = "/tool-approval",
    .deny_reply = kApprovalDenyReply,
    .request_timeout_secs = kHookCurlMaxTimeSecs,
    .keeps_log = true,
    // The CLI reads the deny reply itself: the script always succeeds.
    .deny_exit_code = 0,
};

Result<std::filesystem::path, std::string> write_script(const std::filesystem::path& quillarbor_dir,
                                                        std::string_view file_name, std::string_view text,
                                                        std::string_view write_failure) {
  if (auto created = fs::ensure_private_dir(quillarbor_dir, fs::LooseFolder::kNarrow); !created) {
    return fail(fmt::format("Failed to create ~/.quillarbor: {}", created.error().display()));
  }
  auto path = quillarbor_dir / file_name;
  // Visible is enough: a crash before the bytes reach the disk only means the
  // next session start writes the script again.
  if (auto written = fs::write_file_atomically(path, text, 0700, fs::Persistence::kVisible); !written) {
    return fail(fmt::format("{}: {}", write_failure, written.error().display()));
  }
  return path;
}

void write_hook(json::Writer& writer, std::string_view event, const std::string& command, int timeout) {
  writer.key(event);
  writer.begin_array();
  writer.begin_object();
  writer.key("matcher");
  writer.string(".*");
  writer.key("hooks");
  writer.begin_array();
  writer.begin_object();
  writer.key("type");
  writer.string("command");
  writer.key("command");
  writer.string(command);
  writer.key("timeout");
  writer.integer(timeout);
  writer.end_object();
  writer.end_array();
  writer.end_object();
  writer.end_array();
}

bool is_legacy_entry(const json::Value& entry) {
  const auto* hooks = entry.find("hooks");
  const auto* list = hooks != nullptr ? hooks->as_array() : nullptr;
  if (list == nullptr || list->empty()) return false;
  const auto* command = list->front().find("command");
  const auto* text = command != nullptr ? command->as_string() : nullptr;
  if (text == nullptr) return false;
  return text->find(".quillarbor/approval-hook.sh") != std::string::npos ||
         text->find(".brindlemoor/approval-hook.sh") != std::string::npos;
}

}  // namespace hook_scripts_detail

std::string approval_hook_script_text() {
  return agents::approval_hook_script_text(hook_scripts_detail::kApprovalHook);
}

std::string title_hook_script_text(const std::filesystem::path& helper_executable) {
  return fmt::format(
      "#!/bin/sh\n"
      "# Quillarbor session title hook - DO NOT EDIT (auto-generated)\n"
      "# Hands the Claude Code CLI's UserPromptSubmit payload to Quillarbor, which\n"
      "# prints the session title for it.\n"
      "exec {} {}\n",
      shell_single_quoted(helper_executable.string()), kTitleHookFlag);
}

Result<std::filesystem::path, std::string> write_approval_hook_script_in(const std::filesystem::path& quillarbor_dir) {
  return hook_scripts_detail::write_script(quillarbor_dir, "approval-hook.sh", approval_hook_script_text(),
                                           "Failed to write hook script");
}

Result<std::filesystem::path, std::string> write_title_hook_script_in(const std::filesystem::path& quillarbor_dir,
                                                                      const std::filesystem::path& helper_executable) {
  return hook_scripts_detail::write_script(quillarbor_dir, "title-hook.sh", title_hook_script_text(helper_executable),
                                           "Failed to write title hook script");
}

Result<std::filesystem::path, std::string> write_approval_hook_script() {
  auto dir = user_quillarbor_dir();
  if (!dir) return fail(std::string("Cannot determine home directory"));
  return write_approval_hook_script_in(*dir);
}

Result<std::filesystem::path, std::string> write_title_hook_script() {
  auto dir = user_quillarbor_dir();
  if (!dir) return fail(std::string("Cannot determine home directory"));
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(fmt::format("Failed to write title hook script: {}", error.message()));
  return write_title_hook_script_in(*dir, self);
}

std::string build_session_settings(const std::optional<HookCommands>& hooks) {
  std::string text;
  json::Writer writer(text);
  writer.begin_object();
  writer.key("alwaysThinkingEnabled");
  writer.boolean(true);
  writer.key("showThinkingSummaries");
  writer.boolean(true);
  if (hooks) {
    writer.key("hooks");
    writer.begin_object();
    hook_scripts_detail::write_hook(writer, "PreToolUse", hooks->approval, kApprovalHookTimeoutSecs);
    hook_scripts_detail::write_hook(writer, "UserPromptSubmit", hooks->title, kTitleHookTimeoutSecs);
    writer.end_object();
  }
  writer.end_object();
  return text;
}

void remove_legacy_hook_entries(const std::filesystem::path& cwd) {
  using namespace hook_scripts_detail;
  const auto path = cwd / ".claude" / "settings.local.json";
  auto text = fs::read_file(path);
  if (!text) return;
  auto parsed = json::parse(*text);
  if (!parsed) return;
  auto* document = parsed->as_object();
  if (document == nullptr) return;
  auto* hooks_value = document->find("hooks");
  auto* hooks = hooks_value != nullptr ? hooks_value->as_object() : nullptr;
  if (hooks == nullptr) return;
  auto* pre_tool_use = hooks->find("PreToolUse");
  auto* entries = pre_tool_use != nullptr ? pre_tool_use->as_array() : nullptr;
  if (entries == nullptr) return;

  const auto before = entries->size();
  std::erase_if(*entries, is_legacy_entry);
  if (entries->size() == before) return;
  if (entries->empty()) {
    // The emptied member goes the way a swap-removing map drops it: the last
    // member takes its place, the order earlier clean-ups left files in.
    hooks->erase_moving_last("PreToolUse");
    if (hooks->empty()) document->erase_moving_last("hooks");
  }
  auto indented = json::indent_compact_text(json::to_string(*parsed));
  // The project's file, rewritten without our entry: it keeps its mode.
  if (auto written = fs::write_file_atomically(path, indented, fs::replaced_file_mode(path)); !written) {
    QZ_LOG_WARN(kProcessLogTarget, "Failed to clean up legacy hook in {}: {}", path.string(),
                written.error().display());
    return;
  }
  QZ_LOG_INFO(kProcessLogTarget, "Cleaned up legacy Quillarbor hook from {}", path.string());
}

}  // namespace qz::agents::claude_code
