/*
 * Reduces a log message to a stable form and hashes it, so that messages differing only in details
 * such as times, ids or numbers share a fingerprint. message_fingerprint calls normalize_message,
 * which lower-cases the first line, applies the ordered replacement passes, trims and shortens it.
 */
#include "monitor/fingerprint.hpp"

#include <array>
#include <vector>

#include "core/panic/panic.hpp"
#include "core/unicode_case.hpp"
#include "monitor/text_regex.hpp"
#include "platform/crypto/libcrypto.hpp"

namespace qz::monitor {
namespace {

// `name` is used only as the panic text when `pattern` does not compile.
struct Pass {
  const char* name;
  const char* pattern;
  const char* replacement;
};

// In this order: a timestamp's digits must go before the digit rule, an
// eight-digit word is a hexadecimal word, and quoted strings are measured
// after their digits became placeholders.
constexpr std::array<Pass, 7> kPasses{{
    {"timestamp regex", R"(\d{4}-\d{2}-\d{2}[t ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:z|[+-]\d{2}:?\d{2})?)", "<ts>"},
    {"uuid regex", R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "<uuid>"},
    {"hex regex", R"(\b[0-9a-f]{8,}\b)", "<hex>"},
    {"digits regex", R"(\d+)", "<n>"},
    {"dq regex", R"~("([^"]{40})[^"]+")~", "\"$1\u2026\""},
    {"sq regex", R"('([^']{40})[^']+')", "'$1\u2026'"},
    {"ws regex", R"(\s+)", " "},
}};

// Compiled once, on first use, in the order of kPasses. normalize_message pairs the two by index,
// so their order and length must agree.
const std::vector<TextRegex>& passes() {
  static const std::vector<TextRegex> kCompiled = [] {
    std::vector<TextRegex> out;
    for (const auto& pass : kPasses) {
      auto compiled = TextRegex::compile(pass.pattern);
      if (!compiled.has_value()) QZ_PANIC("{}", pass.name);
      out.push_back(std::move(*compiled));
    }
    return out;
  }();
  return kCompiled;
}

std::string_view first_line(std::string_view message) {
  const auto end = message.find('\n');
  if (end == std::string_view::npos) return message;
  std::string_view line = message.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string trim_unicode_space(const std::string& text) {
  static const TextRegex kEdges = [] {
    auto compiled = TextRegex::compile(R"(^\s+|\s+$)");
    if (!compiled.has_value()) QZ_PANIC("trim regex");
    return std::move(*compiled);
  }();
  return kEdges.replace_all(text, "");
}

}  // namespace

// Counts the bytes that begin a UTF-8 character and cuts just before the first one over the limit,
// so no character is split. "aéb" with limit 2 gives "aé", which is 3 bytes. The result is a view
// into `text`.
std::string_view cut_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

// Lower-casing must come first, because the patterns name only lower-case letters. "Error 42 at
// 2024-01-02T03:04:05Z" becomes "error <n> at <ts>".
std::string normalize_message(std::string_view message) {
  std::string text = to_unicode_lower(first_line(message));
  const auto& compiled = passes();
  for (std::size_t i = 0; i < kPasses.size(); ++i) text = compiled[i].replace_all(text, kPasses[i].replacement);
  text = trim_unicode_space(text);
  // The cut is a prefix of `text`, so its byte length is the right new size.
  text.resize(cut_characters(text, 300).size());
  return text;
}

// Hashes "environment|normalized message" with SHA-256, so the same message in two environments
// gets two fingerprints. Changing a pass or the length limit changes the result for affected
// messages, which then no longer equal fingerprints computed before.
std::string message_fingerprint(std::string_view environment, std::string_view message) {
  std::string input(environment);
  input += '|';
  input += normalize_message(message);
  const auto& crypto = crypto::libcrypto();
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = crypto.md_ctx_new();
  crypto.digest_init_ex(context, crypto.sha256(), nullptr);
  crypto.digest_update(context, input.data(), input.size());
  crypto.digest_final_ex(context, digest.data(), &length);
  crypto.md_ctx_free(context);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  // The first 16 of the 32 digest bytes give 32 hexadecimal digits, high half first.
  for (std::size_t i = 0; i < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace qz::monitor
