#pragma once
// ResponseOnlyWorkspaces: spec-writer helper session id -> the private
// throw-away folder its response-only agent runs in. Dropping an entry
// deletes the folder. A managed state of its own (the folders are a
// sessions-level type), registered by the sessions subsystem. The process
// ends from inside without tearing its state down, so a folder still held
// then stays in the temporary folder.
//
// Lock order: a leaf, taken for one map operation; never held together with
// another lock.

#include <string>
#include <unordered_map>

#include "core/sync/async_guarded.hpp"
#include "sessions/helper_workspaces.hpp"

namespace qz::sessions {

class ResponseOnlyWorkspaces {
 public:
  sync::AsyncGuarded<std::unordered_map<std::string, ResponseOnlyWorkspace>> table;
};

}  // namespace qz::sessions
