#pragma once
// ApprovalBroker: the shared tables of the tool-approval server, also used by
// the Claude Code message router and the ACP agents. Created empty at
// start-up and reached through AppState; the approval server adds its tables
// (each behind its own asynchronous lock) here.

namespace qz::agents {

class ApprovalBroker {};

}  // namespace qz::agents
