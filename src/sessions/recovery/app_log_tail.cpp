/*
 * Returns the end of the app log as lines in which words that look like credentials are masked.
 * The file is read whole, checked as UTF-8, cut to the tail size and split, and each line is then
 * masked word by word, with no state carried from one line to the next. A failure to find, read or
 * decode the log adds a warning and gives an empty list.
 */
#include "sessions/recovery/app_log_tail.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/log/file_sink.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::sessions {

namespace app_log_tail_detail {

constexpr std::string_view kRedacted = "[redacted]";

// Matched anywhere inside a lower-cased key, so entries must be lower case. "auth" therefore
// covers "OAuth_id" and also "author".
constexpr std::array<std::string_view, 14> kSecretKeyWords = {
    "token",  "secret",  "password",    "passwd",      "api_key", "apikey", "authorization",
    "auth",   "credential", "cookie",   "session_key", "private_key", "bearer", "access_key",
};

// Model-provider and payment keys, GitHub tokens, Slack tokens, AWS access
// key ids and JSON Web Tokens.
constexpr std::array<std::string_view, 14> kTokenPrefixes = {
    "sk-",  "sk_",  "pk-",         "ghp_",  "gho_",  "ghu_", "ghs_",
    "ghr_", "github_pat_",         "xoxb-", "xoxp-", "AKIA", "ASIA", "eyJ",
};

// Keeps short ordinary words that happen to share a prefix, such as "pk-1", readable.
constexpr std::size_t kMinTokenBytes = 20;

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F can be in a plain char.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// Strips quotes, brackets and commas around a word but leaves inner characters: "(ghp_x)," becomes
// "ghp_x". A word of punctuation alone becomes empty.
std::string_view trim_to_token(std::string_view word) {
  while (!word.empty() && !is_token_char(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_token_char(word.back())) word.remove_suffix(1);
  return word;
}

bool is_auth_scheme(std::string_view word) {
  const std::string lowered = ascii_lower(trim_to_token(word));
  return lowered == "bearer" || lowered == "basic";
}

// The position of the first "=" or ":", whichever comes first.
std::size_t separator_of(std::string_view word) {
  // npos is the largest size_t, so the minimum picks the separator that exists, and npos comes
  // back only when both are missing.
  return std::min(word.find('='), word.find(':'));
}

bool is_secret_key(std::string_view key) {
  const std::string lowered = ascii_lower(key);
  if (lowered.size() >= 4 && lowered.starts_with("http")) return false;
  for (std::string_view secret : kSecretKeyWords) {
    if (lowered.find(secret) != std::string::npos) return true;
  }
  return false;
}

bool starts_with_token_prefix(std::string_view word) {
  const std::string_view token = trim_to_token(word);
  // The length is taken after trimming, so surrounding quotes do not count towards it.
  if (token.size() < kMinTokenBytes) return false;
  for (std::string_view prefix : kTokenPrefixes) {
    if (token.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace app_log_tail_detail

std::string redact_log_line(std::string_view line) {
  namespace detail = app_log_tail_detail;
  std::string out;
  out.reserve(line.size());
  // Set while the next word is the credential of an assignment or scheme
  // already written.
  bool credential_follows = false;
  // Words are rejoined with single spaces, so the original spacing is lost. "Authorization: Bearer
  // abc ok" becomes "Authorization:[redacted] Bearer [redacted] ok": the key sets the flag, the
  // scheme keeps it, "abc" uses it up and "ok" passes.
  for (std::string_view word : split_white_space(line)) {
    if (!out.empty()) out.push_back(' ');
    if (credential_follows) {
      if (detail::is_auth_scheme(word)) {
        out.append(word);
      } else {
        out.append(detail::kRedacted);
        credential_follows = false;
      }
      continue;
    }
    const std::size_t separator = detail::separator_of(word);
    // A word that starts with the separator has no key and falls through to the prefix test.
    if (separator != std::string_view::npos && separator > 0 && detail::is_secret_key(word.substr(0, separator))) {
      out.append(word.substr(0, separator + 1));
      out.append(detail::kRedacted);
      const std::string_view value = detail::trim_to_token(word.substr(separator + 1));
      // "token=abc" is complete in one word, whereas "token=" and "auth=Basic" leave the
      // credential to the next one.
      credential_follows = value.empty() || detail::is_auth_scheme(value);
      continue;
    }
    if (detail::starts_with_token_prefix(word)) {
      out.append(detail::kRedacted);
      continue;
    }
    out.append(word);
    // Covers a scheme with no key before it, as in "sent Bearer abc".
    credential_follows = detail::is_auth_scheme(word);
  }
  return out;
}

std::vector<std::string> read_app_log_tail(const std::optional<std::filesystem::path>& log_dir,
                                           std::vector<std::string>& warnings) {
  if (!log_dir) {
    warnings.emplace_back("The app log directory could not be resolved.");
    return {};
  }
  auto text = fs::read_file(*log_dir / log::kLogFileName);
  if (!text.has_value()) {
    warnings.push_back("The app log could not be read (" + text.error().io.display() + ").");
    return {};
  }
  // Checked on the whole text before the cut, so an invalid byte ahead of the tail also ends in
  // this warning.
  if (!is_valid_utf8(*text)) {
    warnings.emplace_back("The app log could not be read (stream did not contain valid UTF-8).");
    return {};
  }
  std::string_view kept = *text;
  if (kept.size() > kAppLogTailBytes) {
    // The cut may fall inside a character, so continuation bytes are skipped. If it lands on the
    // second byte of "é" (0xC3 0xA9), 0xA9 & 0xC0 is 0x80 and the cut moves on by one.
    std::size_t cut = kept.size() - kAppLogTailBytes;
    while (cut < kept.size() && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) ++cut;
    kept.remove_prefix(cut);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < kept.size()) {
    std::size_t end = kept.find('\n', start);
    // A last line without a newline ends at the text's end; start then becomes size + 1 and the
    // loop stops.
    if (end == std::string_view::npos) end = kept.size();
    std::string_view line = kept.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string redacted = redact_log_line(line);
    if (!is_blank(redacted)) lines.push_back(std::move(redacted));
    start = end + 1;
  }
  return lines;
}

}  // namespace qz::sessions
