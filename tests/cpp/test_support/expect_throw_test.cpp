// The exception checks fail exactly when the call does not throw the named
// kind with the named text.
#include "test_support/expect_throw.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using TestSupport::ExpectThrowWithMessage;
using TestSupport::MessageOf;

// Passing means no failure is recorded. The second call relies on std::out_of_range deriving from
// std::logic_error, so `catch (const E&)` takes it and only its text is compared.
TEST(ExpectThrowWithMessage, PassesOnTheKindAndTextAndOnDerivedKinds) {
  ExpectThrowWithMessage<std::invalid_argument>([] { throw std::invalid_argument("bad"); }, "bad");
  ExpectThrowWithMessage<std::logic_error>([] { throw std::out_of_range("far"); }, "far");
}

// EXPECT_NONFATAL_FAILURE passes when the statement adds exactly one nonfatal failure whose text
// contains the given substring. Each substring here is the start of one of the three failure
// texts.
TEST(ExpectThrowWithMessage, FailsOnAnotherTextKindOrNoException) {
  EXPECT_NONFATAL_FAILURE(
      ExpectThrowWithMessage<std::invalid_argument>([] { throw std::invalid_argument("bad"); }, "worse"),
      "wrong message");
  EXPECT_NONFATAL_FAILURE(ExpectThrowWithMessage<std::invalid_argument>([] { throw std::runtime_error("bad"); }, "bad"),
                          "expected");
  EXPECT_NONFATAL_FAILURE(ExpectThrowWithMessage<std::invalid_argument>([] {}, "bad"), "no exception");
}

// A mismatched kind gives "wrong kind: " plus the bare text with no type name, because
// DescribeCurrentException is called with false.
TEST(MessageOf, ReportsTheTextTheKindMismatchOrNothing) {
  EXPECT_EQ(MessageOf([] { throw std::runtime_error("boom"); }), "boom");
  EXPECT_EQ(MessageOf<std::domain_error>([] { throw std::domain_error("dom"); }), "dom");
  EXPECT_EQ(MessageOf<std::domain_error>([] { throw std::runtime_error("boom"); }), "wrong kind: boom");
  EXPECT_EQ(MessageOf([] {}), "");
}

}  // namespace
