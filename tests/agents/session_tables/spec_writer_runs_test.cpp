/*
 * Registers two runs, then removes one by its token to show that its handle is released and the
 * other stays.
 */
#include "agents/session_tables/spec_writer_runs.hpp"

#include <gtest/gtest.h>

namespace qz::agents {
namespace {

// A run's handle lives exactly as long as its entry.
TEST(SpecWriterRuns, ARunOwnsItsSessionUntilRemoved) {
  SpecWriterRuns runs;
  auto handle = std::make_shared<int>(7);
  std::weak_ptr<int> watched = handle;
  // The handle is moved in, so the test keeps no strong reference and the weak pointer can expire
  // with the entry.
  const std::string token = runs.register_run("helper-1", std::move(handle));
  const std::string other = runs.register_run("helper-2", nullptr);
  EXPECT_NE(token, other);
  EXPECT_EQ(token.size(), 36U);
  EXPECT_TRUE(runs.owns_session("helper-1"));
  EXPECT_FALSE(runs.owns_session("HELPER-1"));
  runs.remove_run(token);
  EXPECT_FALSE(runs.owns_session("helper-1"));
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(runs.owns_session("helper-2"));
}

}  // namespace
}  // namespace qz::agents
