#include "agents/claude_code/cli_detection.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "fakes/fake_cli_script.hpp"
#include "support/ill_formed_utf8.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::claude_code {
namespace {

// The bytes as printf octal escapes, so that the script prints them exactly.
std::string printf_escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
  return out;
}

// Catches --version output that reaches the interface (a JSON string) with
// overlong forms, surrogates or values beyond U+10FFFF left in, or with the
// text after a cut-off sequence lost.
TEST(ClaudeVersionText, IllFormedBytesBecomeReplacements) {
  qz::testing::ScopedTempDir dir;
  for (const auto& c : qz::testing::kIllFormedUtf8) {
    SCOPED_TRACE(c.name);
    const auto path = qz::testing::fake_claude(
        dir.path() / "claude", "printf '2.1.120 (Claude Code) " + printf_escaped(c.bytes) + " \\n'", "true");
    const ClaudeCliStatus status = inspect_claude_binary(path, default_cli_environment());
    ASSERT_TRUE(status.version.has_value());
    EXPECT_EQ(*status.version, "2.1.120 (Claude Code) " + std::string(c.text));
    EXPECT_TRUE(is_valid_utf8(*status.version));
    EXPECT_EQ(status.parsed_version, "2.1.120");
  }
}

}  // namespace
}  // namespace qz::agents::claude_code
