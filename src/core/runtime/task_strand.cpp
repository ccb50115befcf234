/*
 * Builds a task's strand on the concrete io_context executor when target() finds exactly that
 * type, and on the type-erased one otherwise.
 */
#include "core/runtime/task_strand.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace qz::rt {

boost::asio::any_io_executor make_task_strand(const boost::asio::any_io_executor& executor) {
  if (const auto* own = executor.target<boost::asio::io_context::executor_type>()) {
    return boost::asio::make_strand(*own);
  }
  return boost::asio::make_strand(executor);
}

}  // namespace qz::rt
