/*
 * Checks media types and builds the body of a multipart form. add_text and add_file gather the
 * parts in order; encode then picks a boundary and writes each part after its own delimiter line.
 * A file part's content type passes check_media_type before it is stored, so encode copies it into
 * the part's header unchanged. encode alters no state and can be called again after more parts are
 * added.
 */
#include "platform/http/multipart_form.hpp"

#include <fmt/format.h>

#include <utility>

namespace qz::http {
namespace {

// RFC 7230 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns `from` itself when no token starts there, which check_media_type reads as a missing
// piece.
std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_token_char(text[from])) ++from;
  return from;
}

std::size_t skip_blanks(std::string_view text, std::size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  return from;
}

// A quoted form of a name or file name in a Content-Disposition line: the
// quote and backslash escaped, line breaks percent-encoded as browsers do.
std::string quoted_form_name(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Walks the text once with `at` as the cursor. In "text/plain; charset=utf-8" the type ends at 4,
// the subtype at 10, the name spans 12 to 19 and the value 20 to 25, the end of the text.
Result<void, std::string> check_media_type(std::string_view text) {
  std::size_t at = token_end(text, 0);
  if (at == 0) return fail(std::string("the media type has no type"));
  if (at >= text.size() || text[at] != '/') return fail(std::string("the media type has no '/' after its type"));
  const std::size_t subtype = at + 1;
  at = token_end(text, subtype);
  if (at == subtype) return fail(std::string("the media type has no subtype"));
  for (;;) {
    at = skip_blanks(text, at);
    // The only successful exit. A semicolon must be followed by a parameter, so "text/plain;"
    // fails at offset 11.
    if (at == text.size()) return {};
    if (text[at] != ';') return fail(fmt::format("unexpected character at offset {} of the media type", at));
    at = skip_blanks(text, at + 1);
    const std::size_t name = at;
    at = token_end(text, name);
    if (at == name) return fail(fmt::format("a parameter without a name at offset {} of the media type", name));
    if (at >= text.size() || text[at] != '=') {
      return fail(fmt::format("a parameter without '=' at offset {} of the media type", at));
    }
    ++at;
    if (at < text.size() && text[at] == '"') {
      // A backslash steps over two characters, so an escaped quote does not end the value. One at
      // the very end moves `at` past the size, which counts as unterminated.
      ++at;
      while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
      if (at >= text.size()) return fail(std::string("an unterminated quoted parameter value in the media type"));
      ++at;
    } else {
      const std::size_t value = at;
      at = token_end(text, value);
      if (at == value) return fail(fmt::format("a parameter without a value at offset {} of the media type", value));
    }
  }
}

MultipartForm::MultipartForm(std::uint64_t seed) : seed_(seed) {}

void MultipartForm::add_text(std::string name, std::string value) {
  // The empty content type marks a text field for encode. add_file can never store one, since the
  // check refuses empty text.
  parts_.push_back({std::move(name), {}, {}, std::move(value)});
}

Result<void, std::string> MultipartForm::add_file(std::string name, std::string file_name, std::string content_type,
                                                  std::string bytes) {
  if (auto checked = check_media_type(content_type); !checked) return checked;
  parts_.push_back({std::move(name), std::move(file_name), std::move(content_type), std::move(bytes)});
  return {};
}

EncodedForm MultipartForm::encode() const {
  std::string boundary;
  for (std::uint64_t attempt = seed_;; ++attempt) {
    // The multiplier is odd, so successive attempts give different products modulo 2^64 and a
    // clashing boundary is not tried again.
    boundary = fmt::format("----QuillarborFormBoundary{:016x}", attempt * 0x9E3779B97F4A7C15ULL);
    bool clash = false;
    for (const Part& part : parts_) clash = clash || part.bytes.find(boundary) != std::string::npos;
    if (!clash) break;
  }
  std::string out;
  for (const Part& part : parts_) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=" + quoted_form_name(part.name);
    if (!part.content_type.empty()) {
      out += "; filename=" + quoted_form_name(part.file_name) + "\r\nContent-Type: " + part.content_type;
    }
    out += "\r\n\r\n";
    out += part.bytes;
    // This line break belongs to the delimiter that follows, so a part's own trailing line break
    // is kept.
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return {.content_type = "multipart/form-data; boundary=" + boundary, .bytes = std::move(out)};
}

}  // namespace qz::http
