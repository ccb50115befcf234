#pragma once
// Word documents as the studio handles them: an ordered list of named parts
// (the ZIP entries of the package), a few of which are changed as plain text
// and the list written back. WordprocessingML itself is never parsed.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "practice/record_files.hpp"

namespace qz::practice {

struct DocxPart {
  std::string name;  // every "\" of the stored name turned into "/"
  std::string data;  // the whole uncompressed content
  bool stored = false;  // kept uncompressed in the package read (else written deflated)
};

// The parts of the package at `path`, in entry order, directory entries
// left out. The first failure ends the reading; no partial list is given.
StudioValue<std::vector<DocxPart>> read_docx_parts(const std::filesystem::path& path);

// True for the parts whose text may carry placeholders: the document body
// and every header and footer.
[[nodiscard]] bool is_docx_text_part(std::string_view name);

// Writes `parts` as a package at `path` through a temporary beside it that
// then replaces the target; missing parent folders are created first.
// Stored parts stay stored, every other part is deflated.
StudioResult write_docx_document(const std::filesystem::path& path, const std::vector<DocxPart>& parts);

// The smallest package a word processor opens: content types, the package
// and document relationships, a document whose one paragraph is `text`
// (inserted as it stands) and the header it references, holding the date
// placeholder (stored, not deflated).
StudioResult write_text_docx(const std::filesystem::path& path, std::string_view text);

}  // namespace qz::practice
