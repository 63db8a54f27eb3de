/*
 * Sorts texts into two kinds. IsConversionText accepts only the exact names of the standard
 * string-to-number conversions. IsLibraryText also accepts empty text, text starting with "std::"
 * or one of a fixed set of container and string prefixes, and text containing "::_M_" or
 * "max_size()".
 */
#include "utils/library_text.h"

#include <array>

namespace Utils {

namespace {

// substr from position 0 never throws and clips to the text's length, so a text shorter than the
// prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool IsConversionText(std::string_view what) noexcept {
  // Compared whole, not as prefixes: "stoi" matches, but "stoi: extra" does not.
  constexpr std::array<std::string_view, 8> kConversions = {"stoi",   "stol", "stoll", "stoul",
                                                            "stoull", "stof", "stod",  "stold"};
  for (const auto name : kConversions)
    if (what == name) return true;
  return false;
}

bool IsLibraryText(std::string_view what) noexcept {
  // Empty text counts as library text.
  if (what.empty() || StartsWith(what, "std::") || what.find("::_M_") != std::string_view::npos ||
      what.find("max_size()") != std::string_view::npos || IsConversionText(what))
    return true;
  constexpr std::array<std::string_view, 8> kPrefixes = {
      "basic_string", "vector::", "deque::", "bitset::", "map::at", "_Map_base::at", "array::at", "bad_"};
  for (const auto prefix : kPrefixes)
    if (StartsWith(what, prefix)) return true;
  return false;
}

}  // namespace Utils
