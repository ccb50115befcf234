#include "core/html_escape.hpp"

namespace qz {
namespace {

// `apostrophe` is how "'" is written; quotes are escaped only when it is set.
std::string escaped(std::string_view text, std::string_view apostrophe) {
  const bool attribute = !apostrophe.empty();
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\'':
        out += attribute ? apostrophe : std::string_view("'");
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_html_text(std::string_view text) { return escaped(text, {}); }

std::string escape_html_attribute(std::string_view text) { return escaped(text, "&#39;"); }

std::string escape_xml_text(std::string_view text) { return escaped(text, "&apos;"); }

}  // namespace qz
