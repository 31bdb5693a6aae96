// Cases for the test main's watchdog: one that ends at once, one that never ends.
#include <gtest/gtest.h>

#include <future>

TEST(Helper, Quick) { SUCCEED(); }

TEST(Helper, Hangs)
{
    // A reply that never comes: what a hung firmware thread looks like from a case.
    std::promise<void> never;
    never.get_future().wait();
}
