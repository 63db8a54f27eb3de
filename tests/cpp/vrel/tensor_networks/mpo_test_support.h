#pragma once

// Small helpers shared by the matrix-product-operator engine tests.

#include <gtest/gtest.h>

namespace MpoTest {

/// Runs f and expects an exception of type E with exactly `text`.
template <class E, class F>
void ExpectThrow(F f, const char* text) {
  try {
    f();
    FAIL() << "no exception, expected " << text;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

}  // namespace MpoTest
