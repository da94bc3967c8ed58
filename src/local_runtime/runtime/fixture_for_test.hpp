#pragma once
// A runtime over a fresh temporary workspace, driven by one io_context on the test's thread.

#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "local_runtime/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::runtime::test {

class RuntimeFixture : public ::testing::Test {
public:
  void SetUp() override {
    root_ = std::filesystem::canonical(tmp_.path());
    auto built =
        LocalRuntime::from_config(config::ClientConfig::example(root_), io_.get_executor());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    runtime_ = std::move(*built);
  }

  // Runs `work` to its end on the test's io_context.
  template <typename T>
  T run(boost::asio::awaitable<T> work,
        std::chrono::milliseconds limit = std::chrono::seconds(40)) {
    return orrery_testing::run_awaitable(io_, std::move(work), limit);
  }
  // Runs a coroutine without result to its end.
  void run(boost::asio::awaitable<void> work) {
    (void)run([](boost::asio::awaitable<void> w) -> boost::asio::awaitable<bool> {
      co_await std::move(w);
      co_return true;
    }(std::move(work)));
  }
  // Lets the io_context run for `d` (background tasks of commands progress meanwhile).
  void pump(std::chrono::milliseconds d) {
    io_.restart();
    io_.run_for(d);
  }

  orrery_testing::TempDir tmp_;
  std::filesystem::path root_;
  boost::asio::io_context io_;
  std::shared_ptr<LocalRuntime> runtime_;
};

}  // namespace local_runtime::runtime::test
