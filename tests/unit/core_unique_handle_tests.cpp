// unique_handle with traits that carry their close function: handles of
// libraries bound by name go back through the function they came with.
#include "common/unique_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

std::string closed;  // "<closer>:<value> " for each close, in order

void close_by_a(int value) { closed += "a:" + std::to_string(value) + " "; }
void close_by_b(int value) { closed += "b:" + std::to_string(value) + " "; }

struct bound_traits {
  using pointer = int;
  void (*close_fn)(int) = nullptr;
  static pointer invalid() noexcept { return -1; }
  void close(pointer value) const noexcept { close_fn(value); }
};
using bound_handle = unique_handle<bound_traits>;

class UniqueHandle : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueHandle, EachHandleIsClosedByTheFunctionItCameWith) {
  {
    bound_handle first(1, {close_by_a});
    bound_handle second(2, {close_by_b});
    bound_handle none(bound_handle::pointer{-1}, {close_by_a});
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(closed, "b:2 a:1 ");
}

TEST_F(UniqueHandle, MovingTakesTheCloserAlong) {
  bound_handle target(1, {close_by_a});
  bound_handle source(2, {close_by_b});
  target = std::move(source);
  EXPECT_EQ(closed, "a:1 ");  // the old value by its own closer
  EXPECT_FALSE(source);
  bound_handle moved(std::move(target));
  target.reset();
  EXPECT_EQ(closed, "a:1 ");
  moved.reset(3);
  EXPECT_EQ(closed, "a:1 b:2 ");
  *moved.put() = 4;
  EXPECT_EQ(closed, "a:1 b:2 b:3 ");
  EXPECT_EQ(moved.release(), 4);
  EXPECT_EQ(closed, "a:1 b:2 b:3 ");
}

}  // namespace
