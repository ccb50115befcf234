#include "core/json/enum_codec.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace qz::json::detail {

void undeclared_enum_value(std::string_view first_name, long long value) {
  // Encoding cannot fail; a value outside the declared list means the enum
  // and its name list have drifted apart.
  std::fputs(fmt::format("JSON encoding of enum value {} (first declared name `{}`) that has no declared name\n",
                         value, first_name)
                 .c_str(),
             stderr);
  std::abort();
}

}  // namespace qz::json::detail
