/*
 * Decodes a page's whole console batch in one step and turns a decoder failure into plain message
 * text.
 */
#include "preview/console_entry.hpp"

#include "core/json/codec.hpp"

namespace qz::preview {

Result<std::vector<ConsoleLogEntry>, std::string> read_console_batch(std::string_view text) {
  auto batch = json::decode_text<std::vector<ConsoleLogEntry>>(text);
  if (!batch) return fail(batch.error().display());
  return std::move(*batch);
}

}  // namespace qz::preview
