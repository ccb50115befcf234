#include "agents/acp/opencode_workspace_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agents/acp/opencode_instructions_file.hpp"
#include "core/json/indent.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::agents::acp {

namespace opencode_workspace_config_detail {

constexpr std::string_view kConfigFileName = "opencode.json";

OpenCodeConfigError os_failure(int error_number) {
  return OpenCodeConfigError::write(std::system_category().message(error_number));
}

// The code point at `i` and its length; a malformed byte counts as one
// character that is not white space.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  length = utf8_sequence_length(text, i);
  if (length == 0) {
    length = 1;
    return false;
  }
  return is_white_space(utf8_code_point(text, i, length));
}

// Whether the next character after `from` that is not white space closes an
// object or an array.
bool closes_next(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    std::size_t length = 0;
    if (!white_space_at(text, i, length)) return text[i] == '}' || text[i] == ']';
    i += length;
  }
  return false;
}

// The user's file as text; empty when there is none.
Result<std::string, OpenCodeConfigError> read_existing_config(int dir_fd) {
  const std::string name(kConfigFileName);
  fs::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int error_number = errno;
    if (error_number == ENOENT) return std::string();
    // A link could pull a file from outside the workspace (an auth file,
    // say) into the rewritten opencode.json.
    if (error_number == ELOOP) return fail(OpenCodeConfigError::write("opencode.json is a symbolic link; it is not followed"));
    return fail(os_failure(error_number));
  }
  auto text = fs::read_all(fd.get());
  if (!text) return fail(os_failure(text.error().os_code()));
  return std::move(*text);
}

Result<json::Object, OpenCodeConfigError> parse_existing_config(const std::string& text) {
  if (is_blank(text)) return json::Object{};
  auto parsed = json::parse(text);
  if (!parsed) {
    parsed = json::parse(strip_json_comments_and_trailing_commas(text));
    if (!parsed) return fail(OpenCodeConfigError::not_manageable(parsed.error().display()));
  }
  json::Object* root = parsed->as_object();
  if (root == nullptr) return fail(OpenCodeConfigError::not_manageable("top-level value is not an object"));
  return std::move(*root);
}

// The object under `name` in `parent`, an empty one inserted when missing;
// NotManageable `{path} exists but is not an object` when it is something else.
Result<json::Object*, OpenCodeConfigError> object_member(json::Object& parent, std::string_view name,
                                                         const std::string& path) {
  json::Value* member = parent.find(name);
  if (member == nullptr) member = &parent.insert_or_assign(std::string(name), json::Object{});
  json::Object* object = member->as_object();
  if (object == nullptr) {
    return fail(OpenCodeConfigError::not_manageable(fmt::format("`{}` exists but is not an object", path)));
  }
  return object;
}

Result<void, OpenCodeConfigError> set_effort(json::Object& root, std::string_view provider_id,
                                             std::string_view model_id, const std::string& effort) {
  QZ_TRY(json::Object* provider, object_member(root, "provider", "provider"));
  QZ_TRY(json::Object* entry, object_member(*provider, provider_id, fmt::format("provider.{}", provider_id)));
  QZ_TRY(json::Object* models, object_member(*entry, "models", fmt::format("provider.{}.models", provider_id)));
  QZ_TRY(json::Object* model,
         object_member(*models, model_id, fmt::format("provider.{}.models.{}", provider_id, model_id)));
  QZ_TRY(json::Object* options,
         object_member(*model, "options", fmt::format("provider.{}.models.{}.options", provider_id, model_id)));
  options->insert_or_assign("reasoningEffort", json::Value(effort));
  return {};
}

// Takes a previously set effort off the route's chain and removes, innermost
// first, each object of the chain that is left empty. Never fails: a chain
// that is missing or of another shape is left alone.
void clear_effort(json::Object& root, std::string_view provider_id, std::string_view model_id) {
  // The chain's objects from the root down to the model entry, with the name
  // each one is held under in its parent.
  std::vector<std::pair<json::Object*, std::string_view>> chain{{&root, {}}};
  for (std::string_view name : {std::string_view("provider"), provider_id, std::string_view("models"), model_id}) {
    json::Value* member = chain.back().first->find(name);
    if (member == nullptr || !member->is_object()) return;
    chain.emplace_back(member->as_object(), name);
  }
  json::Object& model = *chain.back().first;
  if (json::Value* options = model.find("options"); options != nullptr && options->is_object()) {
    options->as_object()->erase_moving_last("reasoningEffort");
    if (options->as_object()->empty()) model.erase_moving_last("options");
  }
  for (std::size_t level = chain.size() - 1; level > 0; --level) {
    if (!chain[level].first->empty()) return;
    chain[level - 1].first->erase_moving_last(chain[level].second);
  }
}

Result<void, OpenCodeConfigError> merge_custom_providers(json::Object& root,
                                                         std::span<const settings::OpenCodeProviderConfig> providers) {
  json::Object* provider = nullptr;
  for (const auto& configured : providers) {
    if (!configured.enabled || !configured.base_url) continue;
    if (provider == nullptr) {
      QZ_TRY(provider, object_member(root, "provider", "provider"));
    }
    provider->insert_or_assign(std::string(kCustomProviderPrefix) + configured.id, custom_provider_entry(configured));
  }
  return {};
}

Result<std::filesystem::path, OpenCodeConfigError> write_workspace_instructions(json::Object& root,
                                                                                const std::filesystem::path& workspace,
                                                                                std::string_view text) {
  auto written = write_instructions_file(workspace, text);
  if (!written) {
    switch (written.error().kind) {
      case InstructionsWriteError::Kind::kFolderIsLink:
        return fail(OpenCodeConfigError::write(
            fmt::format("{} is a symbolic link or not a folder; it is not followed", kInstructionsFolderName)));
      case InstructionsWriteError::Kind::kFileIsLink:
        return fail(OpenCodeConfigError::write(fmt::format("{}/{} is a symbolic link; it is not followed",
                                                           kInstructionsFolderName, kInstructionsFileName)));
      case InstructionsWriteError::Kind::kSystem:
        return fail(OpenCodeConfigError::write(std::move(written).error().message));
    }
  }
  json::Value* instructions = root.find("instructions");
  if (instructions == nullptr) instructions = &root.insert_or_assign("instructions", json::Array{});
  json::Array* entries = instructions->as_array();
  if (entries == nullptr) {
    return fail(OpenCodeConfigError::not_manageable("`instructions` exists but is not an array"));
  }
  if (!has_managed_instructions_entry(*entries)) entries->emplace_back(kManagedInstructionsEntry);
  return std::move(*written);
}

Result<void, OpenCodeConfigError> replace_config_file(int dir_fd, const std::filesystem::path& workspace,
                                                      std::string_view text) {
  // The atomic write's own temporary name, not one of letters and digits
  // after ".opencode.json.": a user's ".opencode.json.backup" could not be
  // told from one that a killed start left, which this name lets the next
  // write remove. The user's file keeps its mode: one narrowed because it
  // holds a provider's key stays narrowed.
  const std::string name(kConfigFileName);
  auto written = fs::write_file_atomically_at(dir_fd, name, text, fs::replaced_file_mode_at(dir_fd, name));
  if (written) return {};
  if (written.error().step == "cannot create" && written.error().os_code() == EEXIST) {
    return fail(OpenCodeConfigError::write(
        fmt::format("too many temporary files exist in {} (.opencode.json.*)", workspace.string())));
  }
  return fail(os_failure(written.error().os_code()));
}

}  // namespace opencode_workspace_config_detail

bool has_managed_instructions_entry(const json::Array& instructions) {
  for (const json::Value& entry : instructions) {
    if (const std::string* text = entry.as_string(); text != nullptr && *text == kManagedInstructionsEntry) return true;
  }
  return false;
}

std::optional<std::string> opencode_loaded_form(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) parsed = json::parse(strip_json_comments_and_trailing_commas(text));
  if (!parsed || parsed->as_object() == nullptr || parsed->find("$schema") != nullptr) return std::nullopt;
  const auto brace = text.find_first_not_of(" \t\r\n");
  if (brace == std::string_view::npos || text[brace] != '{') return std::nullopt;
  return "{\n  \"$schema\": \"https://opencode.ai/config.json\"," + std::string(text.substr(brace + 1));
}

std::string strip_json_comments_and_trailing_commas(std::string_view text) {
  using opencode_workspace_config_detail::closes_next;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '"') {
      // A string, copied whole: a backslash makes the next character plain.
      out.push_back(c);
      for (++i; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == '\\' && i + 1 < text.size()) {
          out.push_back(text[++i]);
        } else if (text[i] == '"') {
          break;
        }
      }
      ++i;
    } else if (c == '/' && next == '/') {
      const auto end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;  // the line feed stays
    } else if (c == '/' && next == '*') {
      const auto end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (c == ',' && closes_next(text, i + 1)) {
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

Result<std::optional<std::filesystem::path>, OpenCodeConfigError> merge_workspace_opencode_config(
    const WorkspaceConfigRequest& request) {
  using namespace opencode_workspace_config_detail;
  fs::UniqueFd dir_fd(::open(request.workspace_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return fail(os_failure(errno));
  QZ_TRY(const std::string existing, read_existing_config(dir_fd.get()));
  QZ_TRY(json::Object root, parse_existing_config(existing));

  if (request.model && !request.model->empty()) root.insert_or_assign("model", json::Value(*request.model));
  if (request.model) {
    const std::string_view model = *request.model;
    if (const auto slash = model.find('/'); slash != std::string_view::npos) {
      const std::string_view provider_id = model.substr(0, slash);
      const std::string_view model_id = model.substr(slash + 1);
      if (request.reasoning_effort) {
        QZ_TRY_VOID(set_effort(root, provider_id, model_id, *request.reasoning_effort));
      } else {
        clear_effort(root, provider_id, model_id);
      }
    }
  }
  QZ_TRY_VOID(merge_custom_providers(root, request.providers));

  std::optional<std::filesystem::path> instructions_file;
  if (request.instructions) {
    QZ_TRY(instructions_file, write_workspace_instructions(root, request.workspace_dir, *request.instructions));
  }
  const std::string text = json::indent_compact_text(json::to_string(json::Value(std::move(root))));
  QZ_TRY_VOID(replace_config_file(dir_fd.get(), request.workspace_dir, text));
  return instructions_file;
}

}  // namespace qz::agents::acp
