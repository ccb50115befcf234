#pragma once
// The threads on which the pipe tasks of live agent processes run: their
// stdin writers, stdout and stderr readers (and what a reader does with a
// line: parsing and routing it).
//
// A few threads for the whole process, whatever the number of sessions, each
// running an event loop of its own that only it runs: such a loop waits for
// the pipes itself and runs what became ready at once, so a line an agent
// writes costs one wake-up, as a blocking read on a thread of its own did.
// The runtime's shared loop hands its waiting over to another worker at
// every event, a second wake-up per line. The tasks of one process go to one
// loop, processes to the loops in turn. Started at first use and kept for
// the life of the process; what runs there must never wait (a task hands
// blocking work to the blocking pool). Threads are named "qz-agent-pipes".

#include <boost/asio/any_io_executor.hpp>

namespace qz::agents::rpc {

// The loop for the next process's pipe tasks.
[[nodiscard]] boost::asio::any_io_executor next_pipe_io_executor();

}  // namespace qz::agents::rpc
