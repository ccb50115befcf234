#include "platform/shell/bridge/bridge_info_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::shell::bridge {

namespace {

// The file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t kBridgeInfoMaxBytes = 64 * 1024;

AppError bridge_info_file_error(const fs::FileError& error) { return AppError(IoError::custom(error.display())); }

}  // namespace

std::string bridge_info_json(const BridgeInfo& info) {
  json::Object object{
      {"pid", json::Value(info.pid)},
      {"port", json::Value(info.port)},
      {"token", json::Value(info.token)},
      {"url", json::Value(info.url)},
  };
  return json::to_string(json::Value(std::move(object)));
}

Result<std::filesystem::path> write_bridge_info_file(const std::filesystem::path& dir, const BridgeInfo& info) {
  if (auto created = fs::create_private_dirs(dir); !created.has_value()) {
    return fail(bridge_info_file_error(created.error()));
  }
  const auto target = dir / kBridgeInfoFileName;
  // The file names a running process and is removed when it ends: after a
  // power cut it would name nothing, so it is not flushed to disk (which
  // would delay the first answer by two disk waits).
  if (auto written = fs::write_file_atomically(target, bridge_info_json(info), 0600, fs::Persistence::kVisible);
      !written.has_value()) {
    return fail(bridge_info_file_error(written.error()));
  }
  return target;
}

Result<std::int64_t> read_bridge_info_pid(const std::filesystem::path& file) {
  auto text = fs::read_file(file, fs::ReadOptions{.no_follow = true, .max_bytes = kBridgeInfoMaxBytes});
  if (!text.has_value()) return fail(bridge_info_file_error(text.error()));
  auto parsed = json::parse(*text);
  if (!parsed.has_value()) return fail(AppError(IoError::custom(parsed.error().display())));
  const json::Value* pid = parsed->find("pid");
  if (pid == nullptr || !pid->as_i64().has_value()) {
    return fail(AppError(IoError::custom(file.string() + " names no process")));
  }
  return *pid->as_i64();
}

void remove_bridge_info_file(const std::filesystem::path& file, std::int64_t pid) {
  auto named = read_bridge_info_pid(file);
  if (named.has_value() && *named == pid) ::unlink(file.c_str());
}

}  // namespace qz::shell::bridge
