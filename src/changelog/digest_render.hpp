#pragma once
// A session digest as Markdown, whatever form the model answered in: plain
// Markdown, a JSON object (direct text under "summary", "digest",
// "markdown" or "text", or sections by key), either one inside a code fence.
// Known section keys are recognised whatever their case and punctuation and
// written in a fixed order ("In progress" and "Open" share one heading);
// other keys become headings of their own. Anything that is not a usable
// object comes back as its trimmed, de-fenced text. Rendering a rendered
// digest gives the same text. Pure.

#include <string>
#include <string_view>

namespace qz::changelog {

[[nodiscard]] std::string render_session_digest(std::string_view answer);

}  // namespace qz::changelog
