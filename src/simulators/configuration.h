#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Simulators {

/// Key/value store behind every simulator's settings.
///
/// Values are kept as text and read back typed. A few keys are validated on
/// store (the GPU device index, the truncation modes and the GPU SVD flags);
/// "method" and "max_simulators" steer the simulator itself and are never
/// stored. A failed validation throws std::invalid_argument and leaves the
/// store unchanged.
class Configuration {
 public:
  using Map = std::unordered_map<std::string, std::string>;

  virtual ~Configuration() = default;

  /// Validates and stores one setting (see the class comment).
  void Set(const std::string& key, const std::string& value);

  /// The stored text, or an empty string when the key is absent.
  std::string Get(const std::string& key) const;
  /// The stored text as a double (std::stod); 0.0 when absent. The standard
  /// conversion's errors propagate for text that is not a number.
  double GetDouble(const std::string& key) const;
  /// The stored text as a signed decimal 64-bit integer; 0 when absent.
  /// Text without a number throws std::invalid_argument "invalid stoll
  /// argument"; a number outside the type throws std::invalid_argument naming
  /// the key, the value and the accepted range.
  int64_t GetInt(const std::string& key) const;
  /// The stored text as an unsigned decimal 64-bit integer; 0 when absent.
  /// Errors as GetInt ("invalid stoull argument" for text without a number).
  uint64_t GetUInt(const std::string& key) const;
  /// True only when the key is stored and its value is exactly `text`.
  bool ValueEquals(const std::string& key, const std::string& text) const;

  const Map& GetMap() const { return settings_; }

  /// The GPU SVD flag family ("..._use_gesvd") the key belongs to, or "".
  static std::string GetUseGesvdBaseKey(const std::string& key);
  /// True for the keys that are never stored.
  static bool IsIgnoredKey(const std::string& key);
  /// Throws unless the text is a whole non-negative decimal 32-bit integer.
  static void ParseGpuDevice(const std::string& value);
  /// "true"/"1" give true, "false"/"0" false; anything else throws.
  static bool ParseSvdFlag(const std::string& value);

 private:
  Map settings_;
};

}  // namespace Simulators
