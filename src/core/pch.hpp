#pragma once
// Standard headers used nearly everywhere; precompiled once and reused by every
// library (see qz_add_precompiled_header). Asio and fmt were tried here: the
// larger header cost the files that do not use them what it saved the others.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>
