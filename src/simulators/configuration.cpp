#include "simulators/configuration.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace Simulators {

namespace {

constexpr std::array<const char*, 3> kGesvdBaseKeys = {"matrix_product_state_use_gesvd",
                                                       "matrix_product_operator_use_gesvd", "tensor_network_use_gesvd"};
constexpr std::array<char, 3> kGesvdLetters = {'j', 'p', 'r'};

// Every integer setting is read through here: the standard decimal
// conversion (leading blanks, a sign and trailing text are accepted as it
// accepts them), with its overflow turned into an invalid argument that names
// the setting and the value. A value outside the type is a bad setting, not
// an index error, and the caller must see which value it was.
template <typename Int>
Int ParseIntegerSetting(const std::string& key, const std::string& text) {
  static_assert(std::is_same_v<Int, int64_t> || std::is_same_v<Int, uint64_t>);
  constexpr bool kSigned = std::is_signed_v<Int>;
  try {
    if constexpr (kSigned)
      return static_cast<Int>(std::stoll(text, nullptr, 10));
    else
      return static_cast<Int>(std::stoull(text, nullptr, 10));
  } catch (const std::out_of_range&) {
    throw std::invalid_argument(key + " = " + text + " is out of range: accepted values run from " +
                                std::to_string(std::numeric_limits<Int>::min()) + " to " +
                                std::to_string(std::numeric_limits<Int>::max()));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(kSigned ? "invalid stoll argument" : "invalid stoull argument");
  }
}

}  // namespace

std::string Configuration::GetUseGesvdBaseKey(const std::string& key) {
  for (const char* base_text : kGesvdBaseKeys) {
    const std::string base(base_text);
    if (key == base) return base;
    if (key.size() == base.size() + 1 && key.compare(0, base.size(), base) == 0) {
      const char last = key.back();
      for (char letter : kGesvdLetters)
        if (last == letter) return base;
    }
  }
  return {};
}

bool Configuration::IsIgnoredKey(const std::string& key) { return key == "max_simulators" || key == "method"; }

void Configuration::ParseGpuDevice(const std::string& value) {
  // Digits only: no sign, no blanks, nothing after the number.
  const auto fail = [] { throw std::invalid_argument("gpu_device must be a nonnegative integer"); };
  if (value.empty()) fail();
  int64_t parsed = 0;
  for (char c : value) {
    if (c < '0' || c > '9') fail();
    parsed = parsed * 10 + (c - '0');
    if (parsed > std::numeric_limits<int32_t>::max()) fail();
  }
}

bool Configuration::ParseSvdFlag(const std::string& value) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  throw std::invalid_argument("GPU SVD flags must be true, false, 1 or 0");
}

void Configuration::Set(const std::string& key, const std::string& value) {
  if (key == "gpu_device") ParseGpuDevice(value);

  const std::string base = GetUseGesvdBaseKey(key);
  if (!base.empty()) {
    const bool flag = ParseSvdFlag(value);
    settings_[key] = flag ? "true" : "false";
    if (flag) {
      // The lettered variants of one family are mutually exclusive; the
      // plain base key is not one of them.
      for (char letter : kGesvdLetters) {
        const std::string sibling = base + letter;
        if (sibling == key) continue;
        auto it = settings_.find(sibling);
        if (it != settings_.end()) it->second = "false";
      }
    }
    return;
  }

  if ((key == "matrix_product_state_truncation_mode" || key == "matrix_product_operator_truncation_mode") &&
      value != "relative_max" && value != "discarded_weight")
    throw std::invalid_argument("Invalid truncation mode: expected relative_max or discarded_weight");

  if (!IsIgnoredKey(key)) settings_[key] = value;
}

std::string Configuration::Get(const std::string& key) const {
  auto it = settings_.find(key);
  return it == settings_.end() ? std::string() : it->second;
}

double Configuration::GetDouble(const std::string& key) const {
  auto it = settings_.find(key);
  return it == settings_.end() ? 0.0 : std::stod(it->second);
}

int64_t Configuration::GetInt(const std::string& key) const {
  auto it = settings_.find(key);
  return it == settings_.end() ? 0 : ParseIntegerSetting<int64_t>(key, it->second);
}

uint64_t Configuration::GetUInt(const std::string& key) const {
  auto it = settings_.find(key);
  return it == settings_.end() ? 0 : ParseIntegerSetting<uint64_t>(key, it->second);
}

bool Configuration::ValueEquals(const std::string& key, const std::string& text) const {
  auto it = settings_.find(key);
  return it != settings_.end() && it->second == text;
}

}  // namespace Simulators
