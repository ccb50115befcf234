#include "core/json/enum_codec.hpp"

#include "core/panic/panic.hpp"

namespace qz::json::detail {

void undeclared_enum_value(std::string_view first_name, long long value) {
  // Encoding cannot fail; a value outside the declared list means the enum
  // and its name list have drifted apart.
  QZ_PANIC("enum value {} (of the enum whose first name is `{}`) has no declared JSON name", value, first_name);
}

}  // namespace qz::json::detail
