/*
 * Holds the fixed instructions for the model, builds the user prompt that goes with them, and
 * reduces the model's answer to the JSON text inside it. Building and clean-up are plain string
 * work with no shared state. Neither reports an error: long input is shortened, and an answer
 * without an object comes back as trimmed text for the caller to judge.
 */
#include "preflight/extraction_prompt.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::preflight {

const std::string_view kExtractionSystemPrompt =
    R"prompt(You analyse software project specs and identify what external services and developer tools the project will need at runtime.

Respond with ONLY a JSON object: {"capabilities": [...]}.

Each capability is:
{
  "catalog_ref": "<canonical id from the known list below, or your own slug>",
  "display_name": "<human-friendly name>",
  "session_indices": [<list of session.index values that touch this capability>],
  "purpose": "<one sentence: why is this needed?>",
  "confidence": <0.0..1.0>,
  "required": <true if Deva-Duzid cannot proceed without it; false for nice-to-have>
}

Prefer these known catalog refs when applicable:
- anthropic.api_key       (Anthropic / Claude API)
- openai.api_key          (OpenAI / GPT API)
- gemini.api_key          (Google Gemini)
- openrouter.api_key      (OpenRouter; alternative LLM gateway)
- supabase.anon_key       (Supabase project public key)
- stripe.api_key.secret   (Stripe server-side API key)
- stripe.webhook.signing_secret (Stripe webhook signing secret)
- resend.api_key          (Resend transactional email)
- google_oauth.client_id  (Google OAuth Client ID, for Sign-in-with-Google)
- system.node.20          (Node.js 20+)
- system.pnpm             (pnpm package manager)
- system.git              (git)
- system.docker           (Docker Desktop)

Rules:
- Only list capabilities the spec or sessions actually rely on. Don't speculate.
- If the spec mentions Stripe, list both stripe.api_key.secret and stripe.webhook.signing_secret only if webhooks are explicitly used.
- Match catalog_ref to the known list when you can. For services not in the list, invent a slug like "service.subcomponent" — these will be marked as needing setup but no automated verification.
- session_indices must reference real session.index values from the input.)prompt";

namespace {

// At most `limit` bytes, never ending inside a character.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  // Returning here for short text also guarantees that text[end] below is a valid index, because
  // limit is then less than the size.
  if (text.size() <= limit) return text;
  // Steps back while the first byte left out is a UTF-8 continuation byte. With limit 8000 and a
  // three-byte character at 7999 to 8001, byte 8000 is a continuation, so end moves to 7999 and
  // the whole character is dropped.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

}  // namespace

std::string build_extraction_user_prompt(const ExtractionRequest& request) {
  std::string prompt = "Project name: " + request.project_name;
  prompt += "\n\nSpec content (truncated to 8000 chars):\n---\n";
  if (request.spec_content.size() <= kSpecPromptLimit) {
    prompt += request.spec_content;
  } else {
    prompt += cut_at_character(request.spec_content, kSpecPromptLimit);
    prompt += "\n\xE2\x80\xA6[truncated]";
  }
  prompt += "\n---\n\nSessions:\n";
  for (const auto& session : request.sessions) {
    prompt += fmt::format("- index {}: {}\n", session.index, session.name);
    if (session.body.empty()) continue;
    std::string body;
    if (session.body.size() > kSessionBodyLimit) {
      // The ellipsis is added after the cut, so a shortened body can be three bytes longer than
      // the limit.
      body = std::string(cut_at_character(session.body, kSessionBodyLimit)) + "\xE2\x80\xA6";
    } else {
      body = session.body;
    }
    std::size_t start = 0;
    // Each line gets four spaces, which keeps body text apart from the "- index" lines. "a\n\nb"
    // becomes three lines, the middle one only spaces, and a final line feed adds no empty line.
    while (start < body.size()) {
      auto end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      std::string_view line = std::string_view(body).substr(start, end - start);
      // A carriage return is dropped only as part of a CRLF pair; on a last line without a line
      // feed it stays.
      if (end < body.size() && line.ends_with('\r')) line.remove_suffix(1);
      prompt += "    ";
      prompt += line;
      prompt += '\n';
      start = end + 1;
    }
  }
  prompt += "\nReturn JSON only.";
  return prompt;
}

std::string extract_json_text(std::string_view answer) {
  std::string_view text = trim_white_space(answer);
  // The longer fence is tested first, since "```" also matches "```json" and would leave the word
  // "json" in the text.
  if (text.starts_with("```json")) {
    text.remove_prefix(7);
  } else if (text.starts_with("```")) {
    text.remove_prefix(3);
  }
  while (text.starts_with('\n')) text.remove_prefix(1);
  if (text.ends_with("```")) text.remove_suffix(3);
  text = trim_white_space(text);
  // Cuts away any prose around the object, so "Here: {"a":1} done" gives {"a":1}. Braces are not
  // matched up: two separate objects come back as one span with the text between them.
  const auto first = text.find('{');
  const auto last = text.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && last >= first) {
    return std::string(text.substr(first, last - first + 1));
  }
  return std::string(text);
}

}  // namespace qz::preflight
