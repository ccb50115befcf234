// The loopback stand-in of the cloud service, for groups that sign in.
//
// The core's API base and web host point at it, and the desktop opener, as
// well as recording what it is asked to open, follows the cloud's own pages
// the way a browser would, so connect_quillarbor_cloud completes its sign-in
// (the cloud's page sends the browser back to the core's callback).
//
// Variables:
//   ${cloud}         the stand-in's base URL (http://127.0.0.1:<port>)
//   ${cloud_host}    its web host (127.0.0.1:<port>)
//   ${cloud_account} the account a sign-in gets ("Ada Example"); a canonical
//                    UUID, as the task-sync routes want their identifiers
//   ${cloud_board}   a shared board the cloud knows, membership generation 3
//                    and key epoch 3, where that account is an editor
//                    waiting for its key
//   ${cloud_member}  that member's membership id
//
// A set-up step can add to the cloud's boards with its own routes, e.g.
//   curl -s --noproxy '*' -X POST ${cloud}/fake/board-member -d '{"shared_project_id":..,
//     "membership_id":..,"account_id":..,"display_name":..,"role":"editor","state":"active"}'

#include <fstream>
#include <memory>

#include "command_calls/group_fixtures.hpp"
#include "fakes/cloud/fake_cloud.hpp"

namespace qz::command_calls {
namespace {

constexpr char kCloudBoard[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
constexpr char kCloudMember[] = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
constexpr char kCloudAccount[] = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

QZ_GROUP_FIXTURE(cloud)(GroupContext& group) {
  auto cloud = std::make_shared<qz::testing::FakeCloud>();
  cloud->set_account({.account_id = kCloudAccount, .email_verified = true, .display_name = "Ada Example"});
  cloud->add_board(kCloudBoard, 3, 3);
  cloud->add_board_member(kCloudBoard, {kCloudMember, kCloudAccount, "Ada Example", "editor", "key_pending"});

  group.sandbox.set_env("QUILLARBOR_CLOUD_API_BASE", cloud->base_url());
  group.sandbox.set_env("QUILLARBOR_CLOUD_WEB_HOST", cloud->web_host());

  // Only the cloud's own pages are followed; anything else is just recorded.
  const auto opener = std::filesystem::path(group.variables.at("tools")) / "xdg-open";
  std::filesystem::remove(opener);
  std::ofstream(opener) << "#!/bin/sh\n"
                        << "echo \"$@\" >> " << shell_quoted(group.folder / "opened.txt") << "\n"
                        << "case \"$1\" in\n"
                        << "  " << cloud->base_url() << "/*) exec curl -s --noproxy '*' -L --max-time 20 -o /dev/null \"$1\" ;;\n"
                        << "esac\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

  group.variables["cloud"] = cloud->base_url();
  group.variables["cloud_host"] = cloud->web_host();
  group.variables["cloud_account"] = kCloudAccount;
  group.variables["cloud_board"] = kCloudBoard;
  group.variables["cloud_member"] = kCloudMember;
  return cloud;
}

}  // namespace qz::command_calls
