// The context is built on its own thread with an 8 MiB stack; a failing build ends the
// process with status 101.
#include <gtest/gtest.h>

#include <pthread.h>

#include "src/app/context_thread.h"

using namespace qm;

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t stack = 0;
  auto ctx = app::build_context_on_thread([&] {
    // The lambda writes to locals of the test by reference. They can be read afterwards because
    // the call returns the built context, so the lambda has run by then.
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    // Asks the running thread for its real attributes, so the size is the one in force, not the
    // one requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return context::build_app_context();
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, app::kContextStackBytes);
  EXPECT_EQ(ctx.config.windows.at(0).label, "main");
  EXPECT_TRUE(ctx.authority);
}

TEST(ContextThreadDeathTest, FailedBuildEndsWithStatus101) {
  // This style runs the test program again for the death test instead of just forking, which suits
  // code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::build_context_on_thread(
                  []() -> context::ApplicationContext { throw std::runtime_error("bad constant"); }),
              ::testing::ExitedWithCode(101),
              "creating the generated application context panicked: bad constant");
}
