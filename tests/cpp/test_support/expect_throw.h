#pragma once

// Checks of the exceptions a call throws: its type and its exact text.

#include <gtest/gtest.h>

#include <exception>
#include <source_location>
#include <string>
#include <typeinfo>

namespace TestSupport {

/// The exception being handled, for a failure message: its type and text.
/// Call only inside a catch block.
inline std::string DescribeCurrentException(bool with_type = true) {
  try {
    throw;
  } catch (const std::exception& e) {
    return with_type ? std::string(typeid(e).name()) + " \"" + e.what() + "\"" : std::string(e.what());
  } catch (...) {
    return "an exception not derived from std::exception";
  }
}

/// Runs `body` and expects it to throw an exception of type E (or derived
/// from E) whose text is exactly `message`. A call that returns, or throws
/// another kind, fails the test at the caller's line.
template <class E, class Body>
void ExpectThrowWithMessage(Body&& body, const std::string& message,
                            std::source_location where = std::source_location::current()) {
  std::string failure;
  try {
    body();
    failure = "no exception; expected: \"" + message + "\"";
  } catch (const E& e) {
    if (std::string(e.what()) != message)
      failure = "wrong message\n  expected: \"" + message + "\"\n  actual:   \"" + e.what() + "\"";
  } catch (...) {
    failure = std::string("expected ") + typeid(E).name() + " \"" + message + "\", got " + DescribeCurrentException();
  }
  if (!failure.empty()) ADD_FAILURE_AT(where.file_name(), where.line()) << failure;
}

/// The text of the exception that `body` throws: empty when it returns,
/// "wrong kind: " and the text when the exception is not an E. For tables of
/// calls compared with EXPECT_EQ, where an empty text means "accepted".
template <class E = std::exception, class Body>
std::string MessageOf(Body&& body) {
  try {
    body();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    return "wrong kind: " + DescribeCurrentException(false);
  }
  return "";
}

}  // namespace TestSupport
