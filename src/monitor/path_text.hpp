#pragma once
// Project paths as text: the name of the folder a path ends in.

#include <optional>
#include <string_view>

namespace qz::monitor {

// The last component of `path` ("shop" for "/work/shop" and "/work/shop/");
// none for a path that ends in no name ("/", "", "..").
[[nodiscard]] std::optional<std::string_view> last_path_component(std::string_view path);

}  // namespace qz::monitor
