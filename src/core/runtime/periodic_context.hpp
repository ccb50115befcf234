#pragma once
// The periodic context: the background loops that only wake on a period (the
// sleep and pressure observers, the scheduler, the liveness round, the studio
// jobs) run on one io_context of their own, run by one thread named
// "qz-periodic". An expiry then wakes that thread alone, and it runs the
// loop's step itself; on the runtime's pool, the worker woken from epoll
// would first wake a second worker to take over the reactor.
//
// A loop on this context does its small work in place and keeps long work
// off it (rt::run_blocking), so that one loop never holds back another.

#include <boost/asio/any_io_executor.hpp>

namespace qz::rt {

// The periodic context that belongs to the runtime whose executor is
// `runtime_executor`: started at its first use, stopped by the runtime's
// shutdown (its suspended loops are never resumed) and destroyed with it.
[[nodiscard]] boost::asio::any_io_executor periodic_executor(const boost::asio::any_io_executor& runtime_executor);

}  // namespace qz::rt
