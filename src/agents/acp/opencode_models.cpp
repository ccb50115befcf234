/*
 * Builds the list of models offered for OpenCode by joining two sources: the lines the CLI prints
 * and the models named in its configuration texts. The caller reads those texts first and hands
 * them in with the run. A run that isn't a refresh may be answered from a process-wide list behind
 * a lock; otherwise the child runs, its output is parsed, named models are appended and the result
 * replaces the kept list. Each failure returns before that store, so the previous list survives.
 */
#include "agents/acp/opencode_models.hpp"

#include <optional>

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "agents/acp/opencode_workspace_config.hpp"
#include "agents/process/probe_child.hpp"
#include "agents/user_folders.hpp"
#include "core/json/parse.hpp"
#include "core/sync/guarded.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents::acp {

namespace opencode_models_detail {

// The outer optional tells "no run has succeeded yet" from a kept list that happens to be empty;
// the latter is still served without starting the child again. As a function-local static it is
// built on first use, which C++ makes thread-safe.
sync::Guarded<std::optional<std::vector<OpenCodeModel>>>& kept_models() {
  static sync::Guarded<std::optional<std::vector<OpenCodeModel>>> kept;
  return kept;
}

// "15s"; a limit that is not whole seconds in milliseconds ("300ms").
std::string limit_text(std::chrono::milliseconds limit) {
  // 15000 gives "15s", while 1500 gives "1500ms" because the remainder of 500 would be lost in
  // whole seconds.
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

std::string exit_status_text(int exit_code) {
  // A negative code stands for a child ended by a signal, so the caller's message reads "exited
  // with signal" without a number.
  if (exit_code < 0) return "signal";
  return fmt::format("exit status: {}", exit_code);
}

// OpenCode's own configuration files are small; a larger one is not read.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

std::optional<std::string> read_config_file(const std::filesystem::path& file) {
  auto text = fs::read_file(file, {.max_bytes = kMaxConfigBytes});
  if (!text.has_value()) return std::nullopt;
  return std::move(*text);
}

std::optional<std::filesystem::path> user_config_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    std::filesystem::path folder(config);
    // A relative XDG_CONFIG_HOME is ignored and the home folder is tried instead.
    if (folder.is_absolute()) return folder / "opencode";
  }
  if (auto home = agents::user_home_dir()) return *home / ".config" / "opencode";
  return std::nullopt;
}

std::optional<json::Value> parse_config_object(std::string_view text) {
  auto parsed = json::parse(text);
  // Strict parsing goes first, so text that is already valid JSON is never rewritten; the stripped
  // form is tried only after a failure.
  if (!parsed.has_value()) parsed = json::parse(strip_json_comments_and_trailing_commas(text));
  if (!parsed.has_value() || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace opencode_models_detail

std::vector<std::string> read_opencode_user_configs() {
  using namespace opencode_models_detail;
  std::vector<std::string> texts;
  if (auto folder = user_config_folder()) {
    // The order of the names is the order of the returned texts, and later sources are appended
    // after them rather than merged.
    for (const char* name : {"opencode.json", "opencode.jsonc", "config.json"}) {
      if (auto text = read_config_file(*folder / name)) texts.push_back(std::move(*text));
    }
  }
  if (const char* file = std::getenv("OPENCODE_CONFIG"); file != nullptr && *file != '\0') {
    if (auto text = read_config_file(file)) texts.push_back(std::move(*text));
  }
  if (const char* content = std::getenv("OPENCODE_CONFIG_CONTENT"); content != nullptr && *content != '\0') {
    // The variable holds the configuration itself, not a path, so the file size limit doesn't
    // apply to it.
    texts.emplace_back(content);
  }
  return texts;
}

std::vector<std::string> models_named_in_opencode_config(std::string_view text) {
  using namespace opencode_models_detail;
  std::vector<std::string> named;
  const auto root = parse_config_object(text);
  if (!root) return named;
  const json::Object& config = *root->as_object();
  // Collected before the providers are walked, and valid for this text alone: a provider disabled
  // here can still be named by another text.
  std::set<std::string> disabled;
  if (const json::Value* list = config.find("disabled_providers"); list != nullptr && list->is_array()) {
    for (const auto& item : *list->as_array()) {
      if (const std::string* id = item.as_string()) disabled.insert(*id);
    }
  }
  const json::Value* providers = config.find("provider");
  if (providers == nullptr || !providers->is_object()) return named;
  for (const auto& [provider, entry] : *providers->as_object()) {
    // A provider id containing "/" is left out because the caller recovers the provider by cutting
    // at the first "/": "a/b" with model "c" would come back as provider "a".
    if (provider.empty() || provider.find('/') != std::string::npos || disabled.contains(provider)) continue;
    const json::Value* models = entry.is_object() ? entry.as_object()->find("models") : nullptr;
    if (models == nullptr || !models->is_object()) continue;
    for (const auto& [model, ignored] : *models->as_object()) {
      if (!trim_white_space(model).empty()) named.push_back(provider + "/" + model);
    }
  }
  return named;
}

std::vector<OpenCodeModel> parse_opencode_models(std::string_view output, const std::set<std::string>& configured) {
  std::vector<OpenCodeModel> models;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // Without a final newline the rest of the output was the last line, and the empty view ends
    // the loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    const auto slash = line.find('/');
    // "/x" has its slash at 0 and "x/" has it at size - 1; both lack one half of the id. For
    // "a/b/c" only the first slash counts, giving provider "a" and id "a/b/c".
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == line.size()) continue;
    std::string provider(line.substr(0, slash));
    const bool is_configured = configured.contains(provider);
    models.push_back(OpenCodeModel{std::string(line), std::move(provider), is_configured});
  }
  return models;
}

Result<std::vector<OpenCodeModel>, std::string> run_opencode_models(const OpenCodeModelsRun& run) {
  using namespace opencode_models_detail;
  if (!run.refresh) {
    // The list is copied while the lock is held, so the caller owns its own. It carries the
    // configured marks of the run that stored it; this run's configured set and texts are not
    // consulted.
    if (auto kept = *kept_models().lock()) return std::move(*kept);
  }
  ProbeOptions options;
  options.argv = {run.executable, "models"};
  options.time_limit = run.time_limit;
  options.output_cap = std::size_t{16} << 20;
  options.extra_env = run.key_env;
  const ProbeOutcome outcome = run_probe_child(options);
  switch (outcome.kind) {
    case ProbeOutcome::Kind::kSpawnFailed:
      return fail("spawn opencode models: " + outcome.error);
    case ProbeOutcome::Kind::kWaitFailed:
      return fail("opencode models io error: " + outcome.error);
    case ProbeOutcome::Kind::kTimedOut:
      return fail("opencode models timed out after " + limit_text(run.time_limit));
    case ProbeOutcome::Kind::kExited:
      break;
  }
  if (outcome.exit_code != 0) return fail("opencode models exited with " + exit_status_text(outcome.exit_code));
  std::vector<std::string> named;
  std::set<std::string> configured = run.configured;
  for (const auto& text : run.config_texts) {
    for (auto& id : models_named_in_opencode_config(text)) {
      // The provider must be cut out before the next line moves the id away.
      configured.insert(id.substr(0, id.find('/')));
      named.push_back(std::move(id));
    }
  }
  // Parsing waits until the loop above has added the configuration's providers, since each model's
  // mark is fixed here.
  auto models = parse_opencode_models(to_valid_utf8(outcome.out), configured);
  for (auto& id : named) {
    const auto listed = [&id](const OpenCodeModel& model) { return model.id == id; };
    // Appended models are searched too, so an id named in two texts is added once.
    if (std::any_of(models.begin(), models.end(), listed)) continue;
    std::string provider = id.substr(0, id.find('/'));
    models.push_back(OpenCodeModel{std::move(id), std::move(provider), true});
  }
  *kept_models().lock() = models;
  return models;
}

std::optional<std::vector<OpenCodeModel>> kept_opencode_models() { return *opencode_models_detail::kept_models().lock(); }

json::Value cached_models_to_json(const std::vector<OpenCodeModel>& models) {
  json::Array listed;
  listed.reserve(models.size());
  for (const auto& model : models) {
    listed.emplace_back(json::Object{{"value", model.id}, {"displayName", model.id}, {"description", ""}});
  }
  return listed;
}

}  // namespace qz::agents::acp
