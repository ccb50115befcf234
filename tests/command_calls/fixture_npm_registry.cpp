// A loopback npm registry that serves the files under ${group}/registry:
// GET /<package>/<tag> answers the file registry/<package>/<tag> (a version
// document such as {"version": "2.1.300"}), and 404 where there is none, as
// the registry answers for a tag the package does not have. Rows add or
// remove the files with run: steps. ${registry} is its address, which the
// core also has as QUILLARBOR_NPM_REGISTRY.

#include <fstream>
#include <memory>
#include <sstream>

#include "command_calls/group_fixtures.hpp"
#include "fakes/fake_npm_registry.hpp"

namespace qz::command_calls {

QZ_GROUP_FIXTURE(npm_registry)(GroupContext& group) {
  const std::filesystem::path served = group.folder / "registry";
  auto registry = std::make_shared<qz::testing::FakeRegistry>(
      [served](const std::string& path) -> qz::testing::FakeRegistry::Answer {
        const auto file = served / std::filesystem::path(path).relative_path();
        if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
          return {404, R"({"error":"Not found"})"};
        }
        std::ostringstream body;
        body << std::ifstream(file).rdbuf();
        return {200, body.str()};
      });
  group.variables["registry"] = registry->url();
  group.sandbox.set_env("QUILLARBOR_NPM_REGISTRY", registry->url());
  return registry;
}

}  // namespace qz::command_calls
