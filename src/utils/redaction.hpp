#pragma once
// Secret redaction: replaces credentials that an agent or a tool printed in a
// text with redaction markers, before the text is stored, logged or sent on.
//
// Six patterns run in this order, each over the output of the previous one
// and replacing every non-overlapping match: private-key blocks, credentials
// in URLs, Authorization values, prefixed tokens (OpenAI-style secret keys,
// GitHub tokens, AWS access key ids), escaped-JSON secrets and named secrets
// (key = value / "key": value). The patterns are compiled once per process,
// on first use, and shared by all threads. A value that already is a marker
// is left as it is, so redacting a redacted text changes nothing. Ill-formed
// UTF-8 sequences in the input come out as U+FFFD. Never fails.

#include <string>
#include <string_view>

namespace qz::utils {

[[nodiscard]] std::string redact_secrets_in_text(std::string_view text);

// The project-context tool URL is its agent's only credential: after every
// "/pc-mcp/" the run of letters, digits, "-" and "_" that follows (possibly
// empty) becomes "<redacted>"; whatever comes after the run is kept. For
// every text that logs or stores an agent's configuration or traffic.
[[nodiscard]] std::string redact_bridge_capability_urls(std::string_view text);

}  // namespace qz::utils
