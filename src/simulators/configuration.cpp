#include "simulators/configuration.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace Simulators {

namespace {

constexpr std::array<const char*, 3> kGesvdBaseKeys = {"matrix_product_state_use_gesvd",
                                                       "matrix_product_operator_use_gesvd", "tensor_network_use_gesvd"};
constexpr std::array<char, 3> kGesvdLetters = {'j', 'p', 'r'};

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
  return it == settings_.end() ? 0 : static_cast<int64_t>(std::stoll(it->second, nullptr, 10));
}

uint64_t Configuration::GetUInt(const std::string& key) const {
  auto it = settings_.find(key);
  return it == settings_.end() ? 0 : static_cast<uint64_t>(std::stoull(it->second, nullptr, 10));
}

bool Configuration::ValueEquals(const std::string& key, const std::string& text) const {
  auto it = settings_.find(key);
  return it != settings_.end() && it->second == text;
}

}  // namespace Simulators
