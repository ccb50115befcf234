#pragma once
// TeamRegistry: the in-memory registry of Team runs, registered as managed
// state at start-up with every table empty. The Team-run code adds its
// tables here, each behind its own asynchronous lock.

namespace qz::team {

class TeamRegistry {};

}  // namespace qz::team
