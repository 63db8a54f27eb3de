/*
 * Exercises Simulators::Configuration, a string key-value store whose Set checks some keys and
 * rewrites others before storing them. gpu_device must be plain decimal digits that fit a 32-bit
 * int, the GPU SVD flag keys take only true, false, 1 or 0 and are stored as "true" or "false",
 * and the truncation mode keys take one of two words. Setting a flag to true switches off the
 * flags already stored in its family, and the steering keys method and max_simulators are never
 * stored. A refused Set raises std::invalid_argument and leaves the map as it was. The numeric
 * getters parse the stored text on each read, give 0 for an absent key and throw
 * std::invalid_argument for text that is not a number or does not fit the type.
 */
#include "simulators/configuration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Simulators::Configuration;

namespace {

// One refused assignment: key, value and the exact message.
struct Rejected {
  const char* key;
  const char* value;
  const char* message;
};

}  // namespace

// Each case uses a fresh configuration, so an empty map proves the refused value was never stored.
TEST(Configuration, RejectsMalformedValuesAndStoresNothing) {
  // gpu_device takes only unsigned decimal digits: a sign, a leading space, trailing letters, an
  // empty string and values past 2147483647 are all refused. Flag words are case-sensitive.
  const Rejected cases[] = {
      {"gpu_device", "-1", "gpu_device must be a nonnegative integer"},
      {"gpu_device", "+1", "gpu_device must be a nonnegative integer"},
      {"gpu_device", " 1", "gpu_device must be a nonnegative integer"},
      {"gpu_device", "1x", "gpu_device must be a nonnegative integer"},
      {"gpu_device", "", "gpu_device must be a nonnegative integer"},
      {"gpu_device", "3000000000", "gpu_device must be a nonnegative integer"},
      {"tensor_network_use_gesvd", "TRUE", "GPU SVD flags must be true, false, 1 or 0"},
      {"matrix_product_state_use_gesvdp", "yes", "GPU SVD flags must be true, false, 1 or 0"},
      {"matrix_product_operator_truncation_mode", "relative",
       "Invalid truncation mode: expected relative_max or discarded_weight"},
      {"matrix_product_state_truncation_mode", "",
       "Invalid truncation mode: expected relative_max or discarded_weight"},
  };
  for (const auto& c : cases) {
    Configuration config;
    try {
      config.Set(c.key, c.value);
      ADD_FAILURE() << c.key << "=" << c.value << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.key << "=" << c.value;
    }
    EXPECT_TRUE(config.GetMap().empty()) << c.key;
  }
}

// A refused value leaves the old one in place.
TEST(Configuration, FailedSetKeepsThePreviousValue) {
  Configuration config;
  config.Set("gpu_device", "2");
  EXPECT_THROW(config.Set("gpu_device", "-2"), std::invalid_argument);
  EXPECT_EQ(config.Get("gpu_device"), "2");
}

// The accepted values come back unchanged. A gesvdx key is not a recognised flag (its base key is
// empty), so it is not checked, and unknown keys keep surrounding whitespace.
TEST(Configuration, AcceptedValuesAreStoredVerbatimOrNormalised) {
  Configuration config;
  config.Set("gpu_device", "0");
  config.Set("gpu_device", "2147483647");
  config.Set("matrix_product_operator_truncation_mode", "relative_max");
  config.Set("matrix_product_state_truncation_mode", "discarded_weight");
  config.Set("tensor_network_use_gesvdx", "whatever");  // not a flag key: stored as given
  config.Set("some_key", " 12abc");
  EXPECT_EQ(config.Get("gpu_device"), "2147483647");
  EXPECT_EQ(config.Get("matrix_product_operator_truncation_mode"), "relative_max");
  EXPECT_EQ(config.Get("matrix_product_state_truncation_mode"), "discarded_weight");
  EXPECT_EQ(config.Get("tensor_network_use_gesvdx"), "whatever");
  EXPECT_EQ(config.Get("some_key"), " 12abc");
}

// Get returns an empty string for a key that was never stored.
TEST(Configuration, SteeringKeysAreNeverStored) {
  Configuration config;
  config.Set("method", "statevector");
  config.Set("max_simulators", "4");
  EXPECT_EQ(config.Get("method"), "");
  EXPECT_TRUE(config.GetMap().empty());
}

// Turning a flag on sets its already stored siblings to "false" but does not add absent ones.
// Turning a flag off, as with tensor_network_use_gesvd set to 0, leaves the siblings as they are.
TEST(Configuration, GesvdFlagsOfOneFamilyAreMutuallyExclusive) {
  Configuration config;
  config.Set("tensor_network_use_gesvdj", "1");
  EXPECT_EQ(config.Get("tensor_network_use_gesvdj"), "true");
  config.Set("tensor_network_use_gesvdp", "true");
  EXPECT_EQ(config.Get("tensor_network_use_gesvdp"), "true");
  EXPECT_EQ(config.Get("tensor_network_use_gesvdj"), "false");
  EXPECT_EQ(config.GetMap().count("tensor_network_use_gesvdr"), 0u);

  // The plain base key turns its lettered siblings off ...
  config.Set("matrix_product_state_use_gesvdj", "true");
  config.Set("matrix_product_state_use_gesvd", "true");
  EXPECT_EQ(config.Get("matrix_product_state_use_gesvdj"), "false");
  // ... but a lettered key leaves the plain base key alone.
  config.Set("matrix_product_state_use_gesvdr", "true");
  EXPECT_EQ(config.Get("matrix_product_state_use_gesvd"), "true");
  // Another family is untouched.
  EXPECT_EQ(config.Get("tensor_network_use_gesvdp"), "true");
  config.Set("tensor_network_use_gesvd", "0");
  EXPECT_EQ(config.Get("tensor_network_use_gesvd"), "false");
  EXPECT_EQ(config.Get("tensor_network_use_gesvdp"), "true");
}

// Suffixes j, p and r and the plain key map to the family's plain key; any other suffix maps to an
// empty string.
TEST(Configuration, BaseKeyLookup) {
  EXPECT_EQ(Configuration::GetUseGesvdBaseKey("matrix_product_operator_use_gesvdr"),
            "matrix_product_operator_use_gesvd");
  EXPECT_EQ(Configuration::GetUseGesvdBaseKey("tensor_network_use_gesvd"), "tensor_network_use_gesvd");
  EXPECT_EQ(Configuration::GetUseGesvdBaseKey("tensor_network_use_gesvdx"), "");
  EXPECT_EQ(Configuration::GetUseGesvdBaseKey("tensor_network_use_gesvdjj"), "");
}

// GetDouble skips leading whitespace and ignores trailing text. GetUInt covers the full unsigned
// 64-bit range.
TEST(Configuration, NumericReadBacks) {
  Configuration config;
  config.Set("d", "  2.5e-3tail");
  config.Set("i", "-42");
  config.Set("u", "18446744073709551615");
  config.Set("letters", "abc");
  config.Set("huge", "99999999999999999999999");
  EXPECT_DOUBLE_EQ(config.GetDouble("d"), 2.5e-3);
  EXPECT_EQ(config.GetInt("i"), -42);
  EXPECT_EQ(config.GetUInt("u"), 18446744073709551615ULL);
  EXPECT_EQ(config.GetInt("absent"), 0);
  EXPECT_EQ(config.GetUInt("absent"), 0u);
  EXPECT_EQ(config.GetDouble("absent"), 0.0);
  EXPECT_THROW(config.GetInt("letters"), std::invalid_argument);
  EXPECT_THROW(config.GetDouble("letters"), std::invalid_argument);
  // A number outside the type is a bad setting (Python ValueError) that names
  // the key and the value, never the conversion's bare IndexError.
  const struct {
    const char* value;
    bool is_signed;
  } kOversized[] = {{"99999999999999999999999", true},
                    {"9223372036854775808", true},
                    {"-9223372036854775809", true},
                    {"18446744073709551616", false}};
  // Each value lies just past or far past the 64-bit limits. The error must name "key = value" and
  // say "out of range".
  for (const auto& c : kOversized) {
    config.Set("huge", c.value);
    try {
      if (c.is_signed)
        (void)config.GetInt("huge");
      else
        (void)config.GetUInt("huge");
      ADD_FAILURE() << c.value << " was accepted";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(std::string("huge = ") + c.value), std::string::npos) << message;
      EXPECT_NE(message.find("out of range"), std::string::npos) << message;
    }
  }
  // The largest signed 64-bit value is still accepted.
  config.Set("huge", "9223372036854775807");
  EXPECT_EQ(config.GetInt("huge"), 9223372036854775807LL);
}

// An absent key is never equal, not even to an empty string, so ValueEquals checks that the key is
// present rather than using Get's empty default.
TEST(Configuration, ValueEqualsNeedsAStoredKey) {
  Configuration config;
  EXPECT_FALSE(config.ValueEquals("absent", ""));
  config.Set("k", "");
  EXPECT_TRUE(config.ValueEquals("k", ""));
  config.Set("k", "abc");
  EXPECT_TRUE(config.ValueEquals("k", "abc"));
  EXPECT_FALSE(config.ValueEquals("k", "ab"));
}
