/*
 * Creates one sealed token per project and finds the project a presented token belongs to.
 * Creation changes the secret store under its lock, while the token book keeps opened copies in
 * memory and refreshes them when the file's stamp changes. A new token thus reaches the book
 * through the file, without a direct call.
 */
#include "monitor/telemetry/telemetry_tokens.hpp"

#include "platform/loopback/request_checks.hpp"
#include "storage/secret_box/secret_box.hpp"

namespace qz::monitor::telemetry {

namespace {

constexpr std::string_view kTokenKeyPrefix = "telemetry-token-";

}  // namespace

std::string telemetry_token_key(std::string_view project_path) {
  return std::string(kTokenKeyPrefix) + std::string(project_path);
}

std::optional<std::string> find_telemetry_token(const std::filesystem::path& store, std::string_view project_path) {
  return open_monitor_secret(load_monitor_secrets(store), telemetry_token_key(project_path));
}

Result<std::string, std::string> ensure_telemetry_token(const std::filesystem::path& store,
                                                        std::string_view project_path) {
  // Held from reading to saving: otherwise two callers could start from the same contents, and the
  // later save would drop the earlier one's entry.
  std::lock_guard lock(monitor_secrets_lock());
  QZ_TRY(MonitorSecrets secrets, read_monitor_secrets(store));
  const std::string key = telemetry_token_key(project_path);
  // An entry that does not open counts as missing and is replaced by a new token below.
  if (auto existing = open_monitor_secret(secrets, key)) return std::move(*existing);
  auto token = loopback::generate_token();
  if (!token) return fail("create telemetry token: " + token.error().display());
  auto sealed = storage::process_secret_box().seal_text(*token);
  if (!sealed) return fail("seal telemetry token: " + sealed.error().display());
  secrets[key] = std::move(*sealed);
  QZ_TRY_VOID(save_monitor_secrets(store, secrets));
  return std::move(*token);
}

std::optional<std::string> TelemetryTokenBook::project_of(std::string_view token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(lock_);
  reload_if_changed();
  std::optional<std::string> found;
  // Every entry is compared, so the time taken tells nothing of which one
  // came close.
  for (const auto& [known, project] : tokens_) {
    if (loopback::tokens_equal(token, known) && !found) found = project;
  }
  return found;
}

void TelemetryTokenBook::reload_if_changed() {
  const auto now = qz::fs::stamp_target(store_);
  if (now == stamp_) return;
  // Stamped before the read, so a write landing in between differs from this stamp and causes
  // another reload next time.
  stamp_ = now;
  tokens_.clear();
  for (const auto& [key, sealed] : load_monitor_secrets(store_)) {
    if (!key.starts_with(kTokenKeyPrefix)) continue;
    if (auto opened = open_monitor_secret({{key, sealed}}, key)) {
      tokens_.emplace_back(std::move(*opened), key.substr(kTokenKeyPrefix.size()));
    }
  }
}

}  // namespace qz::monitor::telemetry
