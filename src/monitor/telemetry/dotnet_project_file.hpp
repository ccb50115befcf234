#pragma once
// Recognising a .NET project file among a project's directory entries.

#include <string_view>

namespace qz::monitor {

// True when the entry's extension (text after the last '.', none for names
// without a dot, names whose only dot leads, and "..") is exactly "csproj".
bool is_dotnet_project_file(std::string_view file_name);

}  // namespace qz::monitor
