/*
 * Checks IsLibraryText and IsConversionText against texts the standard library throws and against
 * sentences shaped like the program's own errors. Most of the positive texts are gathered at run
 * time by really throwing from containers, allocations and string conversions, so they match
 * whatever library the test is built with. The negative list must be rejected by both checks.
 */
#include "utils/library_text.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The text of whatever `call` throws.
template <typename Call>
std::string ThrownText(Call call) {
  // Only std::exception is caught, and anything else leaves the test.
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  // The failure is nonfatal, so the list is still built and the other texts are still checked.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

TEST(LibraryText, RecognisesTheTextsTheLibraryReallyThrows) {
  // Through volatile the compiler cannot see the size, so the oversized requests below are made at
  // run time and throw whatever the library raises for a length no allocation can meet.
  volatile size_t huge = std::numeric_limits<size_t>::max() / 2;
  const std::vector<std::string> texts = {
      std::bad_alloc().what(),
      std::bad_array_new_length().what(),
      std::bad_function_call().what(),
      ThrownText([&] { std::vector<double> v(huge); }),
      ThrownText([&] {
        std::vector<int> v;
        v.reserve(huge);
      }),
      ThrownText([&] {
        std::vector<int> v(3);
        (void)v.at(5);
      }),
      ThrownText([&] {
        std::string s;
        s.reserve(huge);
      }),
      ThrownText([&] { (void)std::string("ab").at(7); }),
      ThrownText([&] { (void)std::map<int, int>().at(1); }),
      ThrownText([&] { (void)std::stoll("9223372036854775808"); }),
      ThrownText([&] { (void)std::stoll("bond"); }),
      ThrownText([&] { (void)std::stoi("99999999999"); }),
      ThrownText([&] { (void)std::stod("x"); }),
      ThrownText([&] { (void)std::stoull("-"); }),
      ThrownText([&] { std::bitset<4>("12"); }),
      "",
  };
  for (const auto& text : texts) EXPECT_TRUE(Utils::IsLibraryText(text)) << '"' << text << '"';
  // The bare names of the eight conversions must count as conversion texts too.
  for (const char* conversion : {"stoi", "stol", "stoll", "stoul", "stoull", "stof", "stod", "stold"})
    EXPECT_TRUE(Utils::IsConversionText(conversion)) << conversion;
  EXPECT_TRUE(Utils::IsConversionText(ThrownText([] { (void)std::stoll("9223372036854775808"); })));
}

TEST(LibraryText, LeavesOurOwnSentencesAlone) {
  // These sentences speak of memory, indices and values in the program's own words, and the short
  // words must not match on their own.
  for (const char* sentence : {
           "Not enough memory for a state vector of 34 qubits (274877906944 bytes)",
           "Qubit index is outside the register",
           "Bond dimension limit must be positive",
           "Cannot measure a state with no probability mass",
           "Gate operator contains a non-finite value",
           "stabilizer: the circuit holds a non-Clifford gate",
           "store",
           "bad",
       }) {
    EXPECT_FALSE(Utils::IsLibraryText(sentence)) << sentence;
    EXPECT_FALSE(Utils::IsConversionText(sentence)) << sentence;
  }
}

}  // namespace
