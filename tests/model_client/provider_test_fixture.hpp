#pragma once
// Provider calls against the loopback fake: the endpoint override points at
// it, and each call is driven to its end on a test-owned thread.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "fakes/fake_provider.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::model_client::testing {

class ProviderFixture : public ::testing::Test {
 protected:
  // Starts the fake with `script` and points every provider at it.
  void serve(qz::testing::FakeProvider::Script script) {
    // The previous override goes first: it restores what it replaced.
    base_.reset();
    fake_.reset();
    fake_ = std::make_unique<qz::testing::FakeProvider>(std::move(script));
    base_ = std::make_unique<qz::testing::ScopedEnv>("QUILLARBOR_PROVIDER_API_BASE", fake_->url());
  }
  void serve(qz::testing::ProviderAnswer answer) {
    serve([answer](const qz::testing::ProviderRequest&) { return answer; });
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(io_.executor(), std::move(task));
  }
  qz::testing::FakeProvider& fake() { return *fake_; }

  qz::testing::IoThread io_;
  std::unique_ptr<qz::testing::FakeProvider> fake_;
  std::unique_ptr<qz::testing::ScopedEnv> base_;
};

}  // namespace qz::model_client::testing
