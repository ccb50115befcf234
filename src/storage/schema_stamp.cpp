#include "storage/schema_stamp_internal.hpp"

#include <string>

#include <fmt/core.h>

#include "platform/executable/build_id.hpp"
#include "storage/connection.hpp"

namespace qz::storage {

std::int64_t schema_stamp(std::string_view build_id, std::int64_t schema_cookie) {
  // FNV-1a over "<build id>:<cookie>", folded to 31 bits: the value must be
  // the same in every run of one build, and differ from another build's or
  // another cookie's except by a 1 in 2^31 chance.
  std::uint64_t hash = 14695981039346656037ULL;
  auto mix = [&hash](std::string_view text) {
    for (unsigned char byte : text) {
      hash ^= byte;
      hash *= 1099511628211ULL;
    }
  };
  mix(build_id);
  mix(":");
  mix(std::to_string(schema_cookie));
  const auto folded = static_cast<std::int64_t>((hash ^ (hash >> 31) ^ (hash >> 62)) & 0x7fffffffULL);
  return folded == 0 ? 1 : folded;
}

std::optional<std::int64_t> expected_schema_stamp(std::int64_t schema_cookie) {
  const std::optional<std::string>& build_id = platform::executable_build_id();
  if (!build_id.has_value()) return std::nullopt;
  return schema_stamp(*build_id, schema_cookie);
}

namespace {
Result<std::int64_t, SqlError> read_schema_header_value(Connection& connection, std::string_view pragma) {
  auto value = connection.query_value<std::int64_t>(pragma);
  if (!value.has_value()) return fail(std::move(value).error());
  return value->value_or(0);
}
}  // namespace

Result<std::int64_t, SqlError> read_schema_cookie(Connection& connection) {
  return read_schema_header_value(connection, "PRAGMA schema_version");
}

Result<std::int64_t, SqlError> read_schema_stamp(Connection& connection) {
  return read_schema_header_value(connection, "PRAGMA user_version");
}

Result<void, SqlError> write_schema_stamp(Connection& connection, std::int64_t stamp) {
  return connection.execute_batch(fmt::format("PRAGMA user_version = {}", stamp));
}

}  // namespace qz::storage
