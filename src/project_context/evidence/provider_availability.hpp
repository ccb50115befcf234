#pragma once
// Whether three evidence providers can run, asked before they collect: the
// syntax provider needs a parser registry or a parse artifact that an
// indexing tool left in the workspace (a tag file, a SCIP or LSIF index);
// documentation and recall need their feature switch. Each answers nothing
// when it can run, or the reason it cannot. Nothing here fails: an
// unreadable workspace is a workspace without an artifact. Blocking (the
// syntax check reads the workspace root).

#include <filesystem>
#include <optional>
#include <string>

namespace qz::project_context {

// The artifact to use: the first of the fixed names ("tags", "TAGS", ".tags",
// "index.scip", …, ".cache/dump.lsif") that is a regular file, else the first
// root entry (byte order) that is a regular file ending ".lsif" or ".scip".
[[nodiscard]] std::optional<std::filesystem::path> find_parse_artifact(const std::filesystem::path& root);

// "no syntax parser registry or parse artifact is present" when neither exists.
[[nodiscard]] std::optional<std::string> check_syntax_provider_input(bool has_parser_registry,
                                                                     const std::filesystem::path& root);
// "documentation feature is disabled" when the switch is off.
[[nodiscard]] std::optional<std::string> check_documentation_provider(bool enabled);
// "recall feature is disabled" when the switch is off.
[[nodiscard]] std::optional<std::string> check_recall_provider(bool enabled);

}  // namespace qz::project_context
