/*
 * Compares the text after the last dot, case included: "App.csproj" matches, while ".csproj" and
 * "App.CSPROJ" do not.
 */
#include "monitor/telemetry/dotnet_project_file.hpp"

namespace qz::monitor {

bool is_dotnet_project_file(std::string_view file_name) {
  if (file_name == "..") return false;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "csproj";
}

}  // namespace qz::monitor
