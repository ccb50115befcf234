#pragma once
// Text made safe to place in HTML, XML or a markup-like prompt block: the
// characters that could open or close an element become entities.

#include <string>
#include <string_view>

namespace qz {

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;"; everything else as it is.
[[nodiscard]] std::string escape_html_text(std::string_view text);

// The same, plus '"' as "&quot;" and "'" as "&#39;", for an attribute value.
[[nodiscard]] std::string escape_html_attribute(std::string_view text);

// The attribute form with XML's own entity for the apostrophe ("&apos;"), for
// documents and request bodies read by XML parsers.
[[nodiscard]] std::string escape_xml_text(std::string_view text);

}  // namespace qz
