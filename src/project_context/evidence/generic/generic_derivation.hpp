#pragma once
// The evidence the generic scan derives after its structural pass, by names
// and paths alone (no language is parsed, no command is run), in this order:
// test files paired with the same-stem source file nearest to them, textual
// path references between listed files, the commands that build, CI and
// policy files declare, the rules policy files state, the file types no
// known language covers, and the interpreters extension-less scripts name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/cancellation_token.hpp"
#include "project_context/evidence/generic/generic_scan.hpp"

namespace qz::project_context {

void derive_test_pairs(const GenericScanContext& context, GenericCollection& collection);
// Stops at 1,500 files with text evidence, at cancellation or when the budget is spent (flagged).
void derive_path_references(const GenericScanContext& context, GenericCollection& collection,
                            const sync::CancellationToken& cancel);
void derive_declared_commands(const GenericScanContext& context, GenericCollection& collection);
void derive_project_policies(const GenericScanContext& context, GenericCollection& collection);
// Unrecognised types and script interpreters, 24 groups of each at most.
void derive_file_types_and_interpreters(const GenericScanContext& context, GenericCollection& collection);

// "src/App.test.tsx" -> "App"; a dotfile keeps its whole name.
[[nodiscard]] std::string generic_file_stem(std::string_view path);
// The stem a test file names: "test_parser.py", "parser_test.go", "ParserTest.java" -> "parser".
[[nodiscard]] std::optional<std::string> test_file_stem(std::string_view path);
[[nodiscard]] std::size_t directory_distance(std::string_view a, std::string_view b);
[[nodiscard]] std::optional<std::string> resolve_relative_reference(std::string_view base_directory,
                                                                    std::string_view reference);
[[nodiscard]] std::optional<std::string> file_extension(std::string_view path);
// Makefiles, Cargo manifests, package.json, CI workflows and policy files.
[[nodiscard]] bool is_command_source_file(std::string_view path);

}  // namespace qz::project_context
