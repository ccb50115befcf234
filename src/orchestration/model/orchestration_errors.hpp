#pragma once
// Orchestration failures: the DatabaseError of AppError with one finished
// text, in one of two forms. A request that breaks a rule of the engine
// reads "Invalid orchestration request: <message>" and carries the
// invalid-request kind, so callers that treat a refused rule differently
// from a storage failure (the absence of a positive proof, for instance)
// decide by the kind, never by the text. Every other failure reads
// "<context>: <cause>", the context worded as a verb, the object and
// "failed" ("Read V2 agent terminal proof failed").
//
// Provider usage lost after a dispatch became durable has a type of its own:
// its text opens with a fixed phrase, but what it is travels with the value,
// so no caller has to recognise it by reading the text.

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json/json_error.hpp"
#include "core/result.hpp"

namespace qz::storage {
struct SqlError;
}

namespace qz::orchestration {

inline constexpr std::string_view kInvalidOrchestrationRequestPrefix = "Invalid orchestration request: ";

// "Invalid orchestration request: " + message, of the invalid-request kind.
[[nodiscard]] AppError invalid_orchestration_request(std::string_view message);

// Whether `error` is a refused orchestration rule (by its kind).
[[nodiscard]] bool is_invalid_orchestration_request(const AppError& error);

// Refuses "{name} must not be empty" when the value is blank after trimming
// white space; the value itself is left as it is.
Result<void> require_orchestration_field(std::string_view value, std::string_view name);

// context + ": " + the cause's display text.
[[nodiscard]] AppError orchestration_error_with_text(std::string_view context, std::string_view text);
[[nodiscard]] AppError orchestration_sqlite_error(std::string_view context, const storage::SqlError& error);
[[nodiscard]] AppError orchestration_json_error(std::string_view context, const json::JsonError& error);

inline constexpr std::string_view kUnattestedUsagePrefix = "Provider usage attestation unavailable after dispatch:";

// The one form of the diagnostic of provider usage that could not be
// attested after dispatch: the trimmed message, opened by the fixed phrase
// and one blank unless it already opens with it. Built only through
// `unattested_usage_diagnostic`, so holding one is what tells it apart.
class UnattestedUsageDiagnostic {
 public:
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  friend UnattestedUsageDiagnostic unattested_usage_diagnostic(std::string_view message);
  explicit UnattestedUsageDiagnostic(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

[[nodiscard]] UnattestedUsageDiagnostic unattested_usage_diagnostic(std::string_view message);

// Whether a stored error text (a run's or an attempt's, read back from the
// database where no type survives) is such a diagnostic.
[[nodiscard]] bool has_unattested_usage_prefix(std::string_view text);

}  // namespace qz::orchestration
