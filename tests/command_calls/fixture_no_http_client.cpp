// A machine whose libcurl cannot be loaded: the core's library path starts
// at a folder holding an empty file named as the library, so the first
// request finds that and fails to load it. The file is there before the core
// starts, since something may make a request early.

#include <fstream>
#include <memory>

#include "command_calls/group_fixtures.hpp"

namespace qz::command_calls {

QZ_GROUP_FIXTURE(no_http_client)(GroupContext& group) {
  const auto folder = group.folder / "no-http-client";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "libcurl.so.4").flush();
  group.sandbox.set_env("LD_LIBRARY_PATH", folder.string());
  return std::make_shared<int>(0);
}

}  // namespace qz::command_calls
