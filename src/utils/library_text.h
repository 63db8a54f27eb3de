#pragma once

// The C++ library's own exception texts ("std::bad_alloc",
// "vector::_M_default_append", "stoll"): they name a type or a routine and
// say nothing of what a call could not do, so the binding layer raises them
// as sentences of its own.

#include <string_view>

namespace Utils {

/// Whether `what` is one of the C++ library's own texts: empty, a type name
/// ("std::bad_alloc", "bad_function_call"), a container routine
/// ("vector::_M_realloc_insert", "basic_string::_M_create", "map::at",
/// "cannot create std::vector larger than max_size()") or the name of a
/// string-to-number conversion ("stoll").
bool IsLibraryText(std::string_view what) noexcept;

/// Whether `what` is the text of a string-to-number conversion ("stoi",
/// "stoll", "stod", ...), which is all they say when they fail.
bool IsConversionText(std::string_view what) noexcept;

}  // namespace Utils
