/*
 * Sends findings to a model in chunks and stores the root causes it answers with. The settings
 * yield a callable that performs the request; the triage loop builds a redacted prompt for each
 * chunk, passes it to that callable and picks the JSON array out of the reply. Entries are matched
 * to findings by fingerprint, not by position, so a reply may leave some out or reorder them. A
 * chunk that fails adds a warning and the loop goes on with the next.
 */
#include "monitor/monitor_triage.hpp"

#include <map>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "model_client/provider_calls.hpp"
#include "monitor/fingerprint.hpp"
#include "settings/settings_store.hpp"
#include "utils/redaction.hpp"

namespace qz::monitor {
namespace {

constexpr std::size_t kChunkSize = 10;
constexpr const char* kSystemPrompt = "You are a precise log-triage assistant. Respond with JSON only.";
constexpr const char* kInstructions =
    "You triage production log errors. For EACH item, return a JSON array of objects {\"fingerprint\", "
    "\"summary\"} where summary is a one-sentence probable root cause. Return ONLY the JSON array.";

}  // namespace

std::optional<TriageFunction> build_triage_function() {
  auto settings = settings::load_app_settings();
  if (!settings.has_value()) return std::nullopt;
  const std::string provider = settings->changelog_provider;
  const auto key = settings->api_keys.find(provider);
  // The end test must come before key->second is read, since a provider without an entry has
  // nothing to dereference.
  if (provider.empty() || key == settings->api_keys.end() || key->second.empty()) return std::nullopt;
  // The captures are copies, so the function stays usable after the settings are gone and keeps
  // the key and model read here.
  return TriageFunction([provider, api_key = key->second, model = settings->changelog_model](
                            const std::string& prompt) -> Result<std::string, std::string> {
    auto reply = model_client::call_model_provider_blocking(provider, api_key, model, kSystemPrompt, prompt, "off");
    if (!reply.has_value()) return fail(std::move(reply.error()));
    return std::move(reply->text);
  });
}

std::string triage_prompt(const std::vector<monitor::MonitorFindingRow>& chunk) {
  json::Array items;
  for (const auto& finding : chunk) {
    // Redaction runs on the whole sample before the cut to 300 characters; cutting first could
    // split a secret into a piece the redaction no longer recognises.
    const std::string sample = utils::redact_secrets_in_text(finding.sample);
    items.emplace_back(json::Object{{"fingerprint", json::Value(finding.fingerprint)},
                                    {"severity", json::Value(finding.severity)},
                                    {"title", json::Value(utils::redact_secrets_in_text(finding.title))},
                                    {"sample", json::Value(std::string(cut_characters(sample, 300)))}});
  }
  return std::string(kInstructions) + "\n" + json::to_string(json::Value(std::move(items)));
}

void triage_new_findings(storage::Database& database, const std::vector<monitor::MonitorFindingRow>& findings,
                         const TriageFunction& triage, std::int64_t updated_at, std::vector<std::string>& warnings) {
  std::map<std::string, std::string> id_by_fingerprint;
  // emplace keeps the first id when a fingerprint occurs twice, so later duplicates are not
  // updated.
  for (const auto& finding : findings) id_by_fingerprint.emplace(finding.fingerprint, finding.id);
  // 23 findings make three calls, of 10, 10 and 3; an empty list makes none.
  for (std::size_t begin = 0; begin < findings.size(); begin += kChunkSize) {
    const std::vector<monitor::MonitorFindingRow> chunk(
        findings.begin() + static_cast<std::ptrdiff_t>(begin),
        findings.begin() + static_cast<std::ptrdiff_t>(std::min(findings.size(), begin + kChunkSize)));
    auto reply = triage(triage_prompt(chunk));
    if (!reply.has_value()) {
      warnings.push_back("triage call failed: " + reply.error());
      continue;
    }
    // Models may wrap the array in prose or a code fence, so the text from the first '[' to the
    // last ']' is taken, both included. A stray bracket in the prose outside the array widens the
    // slice, and the parse below then usually rejects it.
    const auto open = reply->find('[');
    const auto close = reply->rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
      warnings.emplace_back("triage response contained no JSON array");
      continue;
    }
    auto parsed = json::parse(std::string_view(*reply).substr(open, close - open + 1));
    if (!parsed.has_value() || !parsed->is_array()) {
      warnings.emplace_back("triage response JSON did not parse");
      continue;
    }
    for (const auto& element : *parsed->as_array()) {
      const json::Object* object = element.as_object();
      if (object == nullptr) continue;
      const json::Value* fingerprint = object->find("fingerprint");
      const json::Value* summary = object->find("summary");
      if (fingerprint == nullptr || summary == nullptr || !fingerprint->is_string() || !summary->is_string()) {
        continue;
      }
      // The look-up covers all findings passed in, not just this chunk, and a fingerprint that is
      // not among them is skipped without a warning.
      const auto id = id_by_fingerprint.find(*fingerprint->as_string());
      if (id == id_by_fingerprint.end()) continue;
      auto updated = monitor::update_monitor_finding_status(database, id->second, "triaged", *summary->as_string(),
                                                            std::nullopt, std::nullopt, updated_at);
      // A failed update costs only this finding; the rest of the reply is still applied.
      if (!updated.has_value()) {
        warnings.push_back("triage update failed for " + *fingerprint->as_string() + ": " + updated.error().display());
      }
    }
  }
}

}  // namespace qz::monitor
