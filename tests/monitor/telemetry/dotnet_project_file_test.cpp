/*
 * Checks that is_dotnet_project_file accepts a name only if something, even a lone dot, comes
 * before a lower-case .csproj at its very end.
 */
#include "monitor/telemetry/dotnet_project_file.hpp"

namespace qz::monitor {
namespace {

TEST(DotnetProjectFileTest, ExactLowerCaseExtension) {
  for (std::string_view name : {"App.csproj", "..csproj", "a.b.csproj"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_dotnet_project_file(name));
  }
  for (std::string_view name : {"App.CSPROJ", "App.csproj.bak", ".csproj", "csproj", "..", "App.", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_dotnet_project_file(name));
  }
}

}  // namespace
}  // namespace qz::monitor
