/*
 * Checks the raw text of the browser's return and builds what is sent back to it. Parsing narrows
 * step by step: the request line, its target as a URL, the path, the two query pairs and last the
 * state, and the first fault ends it. The answer side is separate: signed_in_page makes one
 * possible body, and callback_answer puts the status line and headers before a body. Nothing is
 * shared between calls.
 */
#include "remote/cloud/browser_callback.hpp"

#include <vector>

#include "core/html_escape.hpp"
#include "remote/cloud/web_url.hpp"
#include "remote/cloud_messages.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kNotThisRequest = "The browser callback was not for this sign-in request.";
constexpr std::size_t kMaxAuthorizationResult = 256;

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The parts are views into `line`, so its text must outlive them. Runs of white space count as one
// separator: "GET  /a HTTP/1.1" with two spaces still gives three parts.
std::vector<std::string_view> split_on_white_space(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_white_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_ascii_white_space(line[i])) ++i;
    // With trailing white space the last round reaches the end with i equal to start, and no empty
    // part is added.
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

// Empty text passes, so the caller tests for emptiness itself.
bool is_token_text(std::string_view text) {
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Looks at every byte whatever the first difference.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Ends early on unequal lengths, which also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A bit once set stays set: 'a' ^ 'b' is 3, and later equal bytes cannot bring it back to 0.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string html_escaped(std::string_view text) { return escape_html_attribute(text); }

}  // namespace

Result<BrowserCallback, std::string> parse_browser_callback(std::string_view request, std::string_view expected_path,
                                                            std::string_view expected_state) {
  const auto malformed = [] { return fail(std::string(kBrowserCallbackMalformed)); };
  // Only the first line is looked at. Without a "\r\n" the result is npos, and substr then takes
  // the whole text as the request line.
  const std::size_t line_end = request.find("\r\n");
  const auto parts = split_on_white_space(request.substr(0, line_end));
  if (parts.size() != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1") return malformed();
  const std::string_view target = parts[1];
  // The leading slash matters for the next step: a target such as ".x/" would otherwise lengthen
  // the host it is appended to.
  if (!target.starts_with('/') || target.find('#') != std::string_view::npos) return malformed();
  // The parser wants an absolute URL, so a fixed origin is put in front; only the path and query
  // are used afterwards.
  const auto url = parse_web_url("http://127.0.0.1" + std::string(target));
  if (!url) return malformed();
  // Checked before the query, so a stray request such as "/favicon.ico" gets this text and not the
  // malformed one.
  if (url->path != expected_path) return fail(std::string(kNotThisRequest));

  const auto pairs = decode_form_pairs(url->query.value_or(""));
  if (pairs.size() != 2) return malformed();
  const std::string* authorization_result = nullptr;
  const std::string* state = nullptr;
  for (const auto& [name, value] : pairs) {
    // The null tests refuse a repeated name: "state=a&state=b" has two pairs, but the second falls
    // through to the refusal. Either order of the two names is accepted.
    if (name == "authorization_result" && authorization_result == nullptr) {
      // Points into `pairs`, which therefore has to live until the values are copied into the
      // result.
      authorization_result = &value;
    } else if (name == "state" && state == nullptr) {
      state = &value;
    } else {
      return malformed();
    }
  }
  if (authorization_result == nullptr || state == nullptr) return malformed();
  if (authorization_result->empty() || authorization_result->size() > kMaxAuthorizationResult ||
      !is_token_text(*authorization_result)) {
    return malformed();
  }
  // A wrong state gets the same text as the other malformed input, so the message does not tell
  // which check failed.
  if (!equal_in_constant_time(*state, expected_state)) return malformed();
  return BrowserCallback{*authorization_result, *state};
}

std::string callback_answer(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out +=
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  // Counts bytes, not characters: the page's curly apostrophe takes three bytes in UTF-8 and adds
  // three here.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// Style and script are inline because the policy in callback_answer allows nothing else; an
// external stylesheet, script or image would be blocked by the browser.
std::string signed_in_page(std::string_view account_page_url) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Return to Quillarbor</title>\n<style>\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0f1115;color:#e8eaf0;font-family:system-ui,sans-serif}\n"
      ".card{max-width:28rem;padding:2rem;border-radius:1rem;background:#1a1d24;text-align:center}\n"
      ".badge{width:3rem;height:3rem;margin:0 auto 1rem;border-radius:50%;background:#2f9e6b;color:#fff;"
      "display:flex;align-items:center;justify-content:center;font-size:1.5rem}\n"
      ".next{margin:1.5rem 0;padding:1rem;border-radius:.5rem;background:#232733;text-align:left}\n"
      "button{padding:.6rem 1.2rem;border:0;border-radius:.4rem;background:#4c6ef5;color:#fff;font-size:1rem}\n"
      "a{color:#91a7ff}\nsmall{display:block;margin-top:1rem;color:#9aa0ad}\n"
      "</style>\n</head>\n<body>\n<main class=\"card\">\n"
      "<div class=\"badge\" aria-hidden=\"true\">&#10003;</div>\n"
      "<h1>You\u2019re signed in to Quillarbor Cloud.</h1>\n"
      "<p>Quillarbor is completing the secure connection now. No account details or credentials are shown on this "
      "local page.</p>\n"
      "<section class=\"next\">\n<h2>What to do next</h2>\n<ol>\n"
      "<li>Return to the Quillarbor desktop app.</li>\n"
      "<li>Open <strong>Settings \u2192 My Account</strong> to confirm your account status.</li>\n"
      "</ol>\n</section>\n"
      "<p><button type=\"button\" id=\"close\">Close this tab</button></p>\n"
      "<p><a href=\"";
  // The URL lands inside a double-quoted attribute, where a raw quote would end it early. Empty
  // text leaves an empty href.
  page += html_escaped(account_page_url);
  page +=
      "\" rel=\"noreferrer\">Open Cloud Account</a></p>\n"
      "<small>If this tab does not close, close it manually and continue in Quillarbor.</small>\n"
      "</main>\n<script>document.getElementById('close').addEventListener('click',function(){window.close();});"
      "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace qz::remote::cloud
