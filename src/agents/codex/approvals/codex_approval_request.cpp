/*
 * Turns a consent request into the tool approval the interface shows, and stores what the later
 * reply needs. The method name is looked up in one fixed table, and the resulting kind then
 * selects both the tool name and the shape of the tool input. Fields are copied from the request's
 * parameters by small lenient readers, so a missing or mistyped field yields an empty or default
 * value and the request is still built. The session state is used twice: file changes take their
 * recorded paths out of it, and the pending entry goes in last.
 */
#include "agents/codex/approvals/codex_approval_request.hpp"

#include <array>

#include "core/ids/ids.hpp"

namespace qz::agents::codex {

namespace codex_approval_request_detail {

struct ApprovalMethod {
  std::string_view method;
  CodexApprovalKind kind;
};

// Matching is exact and case-sensitive, and the names are distinct, so the order of the rows has
// no effect. A further row needs the array size raised with it, or the initialiser does not
// compile.
constexpr std::array<ApprovalMethod, 7> kApprovalMethods = {{
    {"item/commandExecution/requestApproval", CodexApprovalKind::kCommandExecution},
    {"item/fileChange/requestApproval", CodexApprovalKind::kFileChange},
    {"mcpServer/elicitation/request", CodexApprovalKind::kMcpElicitation},
    {"item/permissions/requestApproval", CodexApprovalKind::kPermissions},
    {"execCommandApproval", CodexApprovalKind::kExecCommand},
    {"applyPatchApproval", CodexApprovalKind::kApplyPatch},
    {"item/tool/requestUserInput", CodexApprovalKind::kUserInput},
}};

// An absent member and a member that is not a string both give the empty string, so callers cannot
// tell the two apart.
std::string text_of(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Keeps the member's JSON type as received; an absent member becomes a default-constructed value,
// so the key still appears in the built input.
json::Value copied(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  return value != nullptr ? *value : json::Value();
}

// Only a JSON boolean true counts: a member holding 1 or the string "true" gives false, as does an
// absent one.
bool flag_of(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_bool() && *member->as_bool();
}

// Sets the request's own fields beside the paths recorded in the session for the same thread and
// item. Just one of verifiedPaths and pathCorrelationError carries content; the other is a default
// value, so a reader can tell a failed correlation from a verified list.
json::Value file_change_input(const json::Value& params, CodexThreadState& state) {
  json::Object input;
  input.append_unchecked("path", copied(params, "path"));
  input.append_unchecked("diff", copied(params, "diff"));
  input.append_unchecked("grantRoot", copied(params, "grantRoot"));
  // One recorded item/started serves exactly one approval.
  auto paths = state.take_file_change_paths(text_of(params, "threadId"), text_of(params, "itemId"));
  if (paths) {
    json::Array verified;
    for (std::string& path : *paths) verified.emplace_back(std::move(path));
    input.append_unchecked("verifiedPaths", std::move(verified));
    input.append_unchecked("pathCorrelationError", json::Value());
  } else {
    input.append_unchecked("verifiedPaths", json::Value());
    // A failed correlation does not stop the approval; its error travels with the input for the
    // reader to judge.
    input.append_unchecked("pathCorrelationError", std::move(paths.error()));
  }
  return json::Value(std::move(input));
}

// Joins the string elements with single spaces: ["ls", 5, "-l"] gives "ls -l", the number being
// skipped without a second space. No quoting is added, so ["rm", "a b"] reads "rm a b" and the
// word borders cannot be recovered from the text. A value that is not an array gives the empty
// string.
std::string joined_command_words(const json::Value& command) {
  std::string joined;
  const json::Array* words = command.as_array();
  if (words == nullptr) return joined;
  bool first = true;
  for (const json::Value& word : *words) {
    const std::string* text = word.as_string();
    if (text == nullptr) continue;
    // A flag is used instead of testing joined for emptiness, so a leading empty word still gets
    // its separating space.
    if (!first) joined.push_back(' ');
    joined.append(*text);
    first = false;
  }
  return joined;
}

// Builds the input object for one kind. The file-change case alone reads or changes the state, and
// it returns its own finished object; the other cases fill the shared one.
json::Value tool_input_for(CodexApprovalKind kind, const json::Value& params, CodexThreadState& state) {
  json::Object input;
  switch (kind) {
    case CodexApprovalKind::kCommandExecution:
      input.append_unchecked("command", copied(params, "command"));
      input.append_unchecked("cwd", copied(params, "cwd"));
      input.append_unchecked("reason", copied(params, "reason"));
      break;
    case CodexApprovalKind::kFileChange:
      return file_change_input(params, state);
    case CodexApprovalKind::kMcpElicitation: {
      const json::Value* mode = params.find("mode");
      // An absent or non-string mode becomes "form", so the interface finds a string here.
      input.append_unchecked("mode", mode != nullptr && mode->is_string() ? *mode : json::Value("form"));
      input.append_unchecked("schema", copied(params, "schema"));
      break;
    }
    case CodexApprovalKind::kPermissions:
      input.append_unchecked("permissions", copied(params, "permissions"));
      break;
    case CodexApprovalKind::kExecCommand: {
      json::Value argv = copied(params, "command");
      // The text must be joined before argv is moved into the input below; in the other order
      // there would be nothing left to join.
      input.append_unchecked("command", joined_command_words(argv));
      // The agent's own argument vector: the STRICT inspection reads it first.
      input.append_unchecked("commandArgv", std::move(argv));
      input.append_unchecked("cwd", copied(params, "cwd"));
      input.append_unchecked("reason", copied(params, "reason"));
      break;
    }
    case CodexApprovalKind::kApplyPatch:
      input.append_unchecked("fileChanges", copied(params, "fileChanges"));
      input.append_unchecked("reason", copied(params, "reason"));
      input.append_unchecked("grantRoot", copied(params, "grantRoot"));
      break;
    case CodexApprovalKind::kUserInput: {
      const json::Value* questions = params.find("questions");
      // Anything but an array of questions becomes an empty list, which keeps the member's type
      // fixed.
      input.append_unchecked("questions", questions != nullptr && questions->is_array()
                                              ? normalize_user_input_questions(*questions->as_array())
                                              : json::Array());
      input.append_unchecked("agentKind", "codex");
      break;
    }
  }
  return json::Value(std::move(input));
}

// The older and newer forms of a request share a name: both command kinds give "Bash" and both
// edit kinds give "Edit". An elicitation carries its server's name, so "files" gives
// "mcp__files__elicitation", and a missing or non-string name gives "mcp__?__elicitation".
std::string tool_name_for(CodexApprovalKind kind, const json::Value& params) {
  switch (kind) {
    case CodexApprovalKind::kCommandExecution:
    case CodexApprovalKind::kExecCommand:
      return "Bash";
    case CodexApprovalKind::kFileChange:
    case CodexApprovalKind::kApplyPatch:
      return "Edit";
    case CodexApprovalKind::kMcpElicitation: {
      const json::Value* server = params.find("serverName");
      const std::string* name = server != nullptr ? server->as_string() : nullptr;
      return "mcp__" + (name != nullptr ? *name : std::string("?")) + "__elicitation";
    }
    case CodexApprovalKind::kPermissions:
      return "PermissionRequest";
    case CodexApprovalKind::kUserInput:
      return "AskUserQuestion";
  }
  // Reached only by a value outside the enumerators, since each of the seven returns above.
  return "Bash";
}

}  // namespace codex_approval_request_detail

// Needs just the kind and the parameters, so the withdrawal code can name a request again from its
// pending entry.
std::string codex_approval_tool_name(CodexApprovalKind kind, const json::Value& params) {
  return codex_approval_request_detail::tool_name_for(kind, params);
}

std::optional<CodexApprovalKind> codex_approval_kind(std::string_view method) {
  for (const auto& entry : codex_approval_request_detail::kApprovalMethods) {
    if (entry.method == method) return entry.kind;
  }
  return std::nullopt;
}

json::Array normalize_question_options(const json::Array& options) {
  using codex_approval_request_detail::text_of;
  json::Array normalized;
  for (const json::Value& option : options) {
    std::string label = text_of(option, "label");
    json::Object entry;
    // The label is copied here and moved on the next line, so the two must stay in this order. The
    // interface receives the same text as caption and as answer value.
    entry.append_unchecked("label", label);
    entry.append_unchecked("value", std::move(label));
    entry.append_unchecked("description", text_of(option, "description"));
    normalized.emplace_back(std::move(entry));
  }
  return normalized;
}

// Gives one entry per question in the order received. The id, header and question text pass
// through with their types unchanged, while the flags and the options are forced to a boolean and
// an array.
json::Array normalize_user_input_questions(const json::Array& questions) {
  using namespace codex_approval_request_detail;
  json::Array normalized;
  for (const json::Value& question : questions) {
    json::Object entry;
    entry.append_unchecked("id", copied(question, "id"));
    entry.append_unchecked("header", copied(question, "header"));
    entry.append_unchecked("question", copied(question, "question"));
    // Fixed at false; nothing is read from the question for it.
    entry.append_unchecked("multiSelect", false);
    entry.append_unchecked("isOther", flag_of(question, "isOther"));
    entry.append_unchecked("isSecret", flag_of(question, "isSecret"));
    const json::Value* options = question.find("options");
    entry.append_unchecked("options", options != nullptr && options->is_array()
                                          ? normalize_question_options(*options->as_array())
                                          : json::Array());
    normalized.emplace_back(std::move(entry));
  }
  return normalized;
}

std::optional<ToolApprovalRequest> build_codex_approval_request(const rpc::RpcRequestId& id,
                                                              std::string_view session_id, std::string_view method,
                                                              const json::Value& params, CodexThreadState& state) {
  using namespace codex_approval_request_detail;
  // The method is checked before anything else, so an unrecognised one consumes no recorded paths.
  const std::optional<CodexApprovalKind> kind = codex_approval_kind(method);
  if (!kind) return std::nullopt;
  // The new uuid identifies the question towards the interface. The app-server's own id is kept in
  // the pending entry, where the reply takes it from. For a file change this step already removes
  // the recorded paths from the state.
  ToolApprovalRequest request{ids::new_uuid_v4(), std::string(session_id), tool_name_for(*kind, params),
                              tool_input_for(*kind, params, state)};
  // The two older kinds name their item "callId" and the other five "itemId"; if the member is
  // absent the entry holds an empty string.
  const bool legacy = *kind == CodexApprovalKind::kExecCommand || *kind == CodexApprovalKind::kApplyPatch;
  // Inserted before the request is returned, so an answer can find its entry as soon as the caller
  // shows the question.
  state.insert_pending_server_request(
      request.request_id,
      PendingCodexApproval{id, std::string(method), params, *kind, text_of(params, legacy ? "callId" : "itemId")});
  return request;
}

}  // namespace qz::agents::codex
