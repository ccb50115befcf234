#pragma once
// The six templates every cabinet starts with, one set per practice locale,
// written into `_templates` wherever they are missing.

#include <string>

#include "practice/record_files.hpp"

namespace qz::practice {

// Writes the locale's built-in templates that nothing stands in place of
// ("ro-RO" and "de-DE" exactly; any other locale takes the generic set).
// Never overwrites; the first failing write ends the seeding.
StudioResult seed_builtin_templates(const std::string& root, const std::string& locale);

}  // namespace qz::practice
