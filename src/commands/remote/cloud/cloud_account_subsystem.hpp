#pragma once
// The cloud account commands: sign-in through the browser, the signed-in
// account, its refresh, the account and devices pages, disconnect.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem cloud_account_subsystem();

}  // namespace qz::subsystems
