/*
 * Tests the helpers behind noisy runs. They cover which simulator and method pairs count as an
 * exact noise backend, how shots are split into batches of near-equal size, and how each batch
 * gets a derived seed. They also check how classical bits map back to the qubits measured into
 * them. That bit-to-qubit map feeds ApplyReadoutError, which flips bits of outcome counts using
 * each measured qubit's readout rates. ReadoutCorrectedProbability is checked against a
 * first-order expansion written out by hand.
 */
#include "execution/noisy_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuits/conditional.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"

using noise::NoiseModel;
using Circuit = Circuits::Circuit<double>;
using Pairs = Circuits::MeasurementOperation<double>::QubitBitPairs;

namespace {

// Each pair is (qubit, bit); for example {1, 0} measures qubit 1 into bit 0.
std::shared_ptr<Circuits::MeasurementOperation<double>> Measure(const Pairs& pairs) {
  return std::make_shared<Circuits::MeasurementOperation<double>>(pairs);
}

TEST(NoiseBackend, ExactOnlyForZendraOrGpuMixedStates) {
  using Simulators::SimulationType;
  using Simulators::SimulatorType;
  // All 20 pairs are checked. Only Zendra or Gpu combined with DensityMatrix or
  // MatrixProductOperator is exact, and CompositeZendra and QuestSim never are.
  for (auto simulator :
       {SimulatorType::Zendra, SimulatorType::CompositeZendra, SimulatorType::Gpu, SimulatorType::QuestSim}) {
    for (auto method : {SimulationType::Statevector, SimulationType::MatrixProductState, SimulationType::DensityMatrix,
                        SimulationType::MatrixProductOperator, SimulationType::Stabilizer}) {
      SimulatorConfig config;
      config.simulator_type = simulator;
      config.simulation_type = method;
      const bool expected =
          (simulator == SimulatorType::Zendra || simulator == SimulatorType::Gpu) &&
          (method == SimulationType::DensityMatrix || method == SimulationType::MatrixProductOperator);
      EXPECT_EQ(IsExactNoiseBackend(config), expected);
    }
  }
}

TEST(ShotSplit, Table) {
  struct Case {
    int32_t shots, realizations;
    std::map<int32_t, int> batches_of_size;
  };
  // Example: 1000 shots over 64 realizations gives 1000 / 64 = 15 remainder 40, so 40 batches of
  // 16 and 24 of 15. There are never more batches than shots (10 over 64 gives ten batches of 1),
  // and zero or negative realizations give one batch.
  for (const Case& c : std::vector<Case>{{1000, 64, {{16, 40}, {15, 24}}},
                                         {10, 64, {{1, 10}}},
                                         {1024, 64, {{16, 64}}},
                                         {5, 0, {{5, 1}}},
                                         {5, -7, {{5, 1}}},
                                         {7, 3, {{3, 1}, {2, 2}}},
                                         {1, 1, {{1, 1}}}}) {
    const ShotSplit split = SplitShots(c.shots, c.realizations);
    std::vector<int32_t> batches;
    // ShotsOf computes a batch's size from the split; no list of sizes is stored.
    for (int32_t i = 0; i < split.batches; ++i) batches.push_back(split.ShotsOf(i));
    std::map<int32_t, int> sizes;
    int64_t total = 0;
    for (int32_t n : batches) {
      ++sizes[n];
      total += n;
    }
    EXPECT_EQ(sizes, c.batches_of_size) << c.shots << " over " << c.realizations;
    EXPECT_EQ(total, c.shots);
    // The larger batches come first.
    EXPECT_TRUE(std::is_sorted(batches.rbegin(), batches.rend()));
  }
}

// The widest splits are the ones a stored list of batch sizes could not
// hold (8 GiB for 2^31 - 1 batches): the split is three numbers whatever the
// counts, and they still add up to the shots.
TEST(ShotSplit, WidestSplitsAreArithmetic) {
  struct Case {
    int32_t shots, realizations, batches, base, extra;
  };
  // Example: INT32_MAX / 64 = 33554431 remainder 63, so 63 batches of 33554432 and one of
  // 33554431.
  for (const Case& c : std::vector<Case>{{INT32_MAX, INT32_MAX, INT32_MAX, 1, 0},
                                         {INT32_MAX, 64, 64, 33554431, 63},
                                         {INT32_MAX, INT32_MAX - 1, INT32_MAX - 1, 1, 1},
                                         {INT32_MAX - 1, INT32_MAX, INT32_MAX - 1, 1, 0}}) {
    static_assert(sizeof(ShotSplit) == 3 * sizeof(int32_t), "a split holds no per-batch storage");
    const ShotSplit split = SplitShots(c.shots, c.realizations);
    EXPECT_EQ(split.batches, c.batches) << c.shots << " over " << c.realizations;
    EXPECT_EQ(split.ShotsOf(0), c.base + (c.extra > 0 ? 1 : 0));
    EXPECT_EQ(split.ShotsOf(split.batches - 1), c.base);
    // The sum is formed in 64 bits so that the check itself cannot wrap.
    const int64_t total = int64_t{split.extra} * (split.base + 1) + int64_t{split.batches - split.extra} * split.base;
    EXPECT_EQ(total, c.shots);
    EXPECT_EQ(split.base, c.base);
    EXPECT_EQ(split.extra, c.extra);
  }
}

TEST(ShotSplit, NoShotsIsRefusedInsteadOfDividingByZero) {
  // Zero, negative and INT32_MIN shots all throw before any division by the shot count.
  for (int32_t shots : {0, -1, INT32_MIN}) {
    try {
      SplitShots(shots, 64);
      ADD_FAILURE() << shots;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "shots must be >= 1.");
    }
  }
}

TEST(BatchSeeds, EachBatchGetsItsOwnReproducibleSeed) {
  SimulatorConfig unseeded;
  // Without a base seed, batches stay unseeded.
  EXPECT_FALSE(BatchConfig(unseeded, 3).seed.has_value());
  SimulatorConfig seeded;
  seeded.seed = 1234;
  seeded.simulation_type = Simulators::SimulationType::DensityMatrix;
  std::set<uint64_t> seeds;
  // A seed is the same every time for the same batch and differs across 1000 batches. The other
  // fields, here simulation_type, are copied.
  for (size_t batch = 0; batch < 1000; ++batch) {
    const SimulatorConfig config = BatchConfig(seeded, batch);
    ASSERT_TRUE(config.seed.has_value());
    EXPECT_EQ(config.seed, BatchConfig(seeded, batch).seed);
    EXPECT_EQ(config.simulation_type, seeded.simulation_type);
    seeds.insert(*config.seed);
  }
  EXPECT_EQ(seeds.size(), 1000u);
  SimulatorConfig neighbour = seeded;
  neighbour.seed = 1235;
  // Seed 1235 at batch 0 differs from seed 1234 at batch 1, so the derived seed is not simply seed
  // plus batch.
  EXPECT_NE(BatchConfig(neighbour, 0).seed, BatchConfig(seeded, 1).seed);
}

TEST(MeasurementMap, LaterMeasurementsWinAndNestedOnesCount) {
  Circuit circuit;
  circuit.AddOperation(Measure({{0, 0}, {1, 1}}));
  circuit.AddOperation(Measure({{2, 0}}));
  auto nested = std::make_shared<Circuit>();
  nested->AddOperation(Measure({{5, 3}}));
  circuit.AddOperation(nested);
  circuit.AddOperation(std::make_shared<Circuits::ConditionalMeasurement<double>>(
      Measure({{4, 2}}), std::make_shared<Circuits::EqualCondition>(std::vector<size_t>{0}, std::vector<bool>{true})));
  // The map goes from bit to qubit. Bit 0 is measured twice and keeps the later qubit 2.
  // Measurements inside a nested circuit and a conditional measurement are included too.
  const auto map = MeasuredQubitOfBit(circuit);
  EXPECT_EQ(map, (std::unordered_map<size_t, Types::qubit_t>{{0, 2}, {1, 1}, {3, 5}, {2, 4}}));
}

TEST(ReadoutError, FollowsTheMeasuredQubitNotTheBitPosition) {
  NoiseModel model;
  // Qubit 0 always reads 1; qubit 1 is read perfectly.
  model.set_readout_error(0, 1.0, 0.0);
  // Qubit 1 into bit 0, qubit 0 into bit 1.
  Circuit circuit;
  circuit.AddOperation(Measure({{1, 0}, {0, 1}}));
  OutcomeCounts counts{{"00", 30}, {"10", 20}};
  std::mt19937 rng(1);
  const std::mt19937 before = rng;
  ApplyReadoutError(counts, model, rng, MeasuredQubitOfBit(circuit));
  // Qubit 0 feeds bit 1, so the second character changes: "00" becomes "01" and "10" becomes "11".
  // Bit 0 is left alone.
  EXPECT_EQ(counts, (OutcomeCounts{{"01", 30}, {"11", 20}}));
  // One draw per shot: only position 1 has rates.
  std::mt19937 expected = before;
  // 50 shots times two 32-bit engine outputs, which matches one double-width draw per shot for the
  // single rated position.
  expected.discard(2 * 50);
  EXPECT_EQ(rng, expected);
}

TEST(ReadoutError, ModelWithoutReadoutDrawsNothingAndUnmeasuredBitsKeepTheirValue) {
  NoiseModel clean;
  OutcomeCounts counts{{"01", 5}};
  std::mt19937 rng(2);
  const std::mt19937 before = rng;
  // With no readout rates, counts and engine state are untouched.
  ApplyReadoutError(counts, clean, rng, {{0, 0}, {1, 1}});
  EXPECT_EQ(counts, (OutcomeCounts{{"01", 5}}));
  EXPECT_EQ(rng, before);
  NoiseModel model;
  model.set_readout_error(0, 1.0, 1.0);
  // With rates but an empty bit-to-qubit map, no bit counts as measured, so even certain error
  // rates change nothing and draw nothing.
  ApplyReadoutError(counts, model, rng, {});
  EXPECT_EQ(counts, (OutcomeCounts{{"01", 5}}));
  EXPECT_EQ(rng, before);
}

TEST(ReadoutError, AsymmetricRatesHaveTheirFrequencies) {
  NoiseModel model;
  // The arguments are P(1|0) then P(0|1), as in the reference below.
  model.set_readout_error(0, 0.1, 0.3);
  model.set_readout_error(1, 0.2, 0.05);
  constexpr uint64_t kShots = 40000;
  OutcomeCounts counts{{"01", kShots}};
  const uint32_t seed = 99;
  // The seed is printed so that a failing statistical run can be reproduced.
  std::cout << "seed " << seed << "\n";
  std::mt19937 rng(seed);
  ApplyReadoutError(counts, model, rng, {{0, 0}, {1, 1}});
  // Bit 0 (qubit 0, prepared 0) reads 1 with 0.1; bit 1 (qubit 1, prepared 1) reads 0 with 0.05.
  const std::map<std::string, double> expected{
      {"01", 0.9 * 0.95}, {"11", 0.1 * 0.95}, {"00", 0.9 * 0.05}, {"10", 0.1 * 0.05}};
  uint64_t total = 0;
  for (const auto& [outcome, p] : expected) {
    const double observed = static_cast<double>(counts[outcome]) / kShots;
    // The tolerance is five binomial standard errors. With 40000 shots and p = 0.855 that is about
    // 0.0088.
    EXPECT_NEAR(observed, p, 5 * std::sqrt(p * (1 - p) / kShots)) << outcome;
    total += counts[outcome];
  }
  EXPECT_EQ(total, kShots);
}

// The first-order readout expansion, written from the confusion matrices:
// P_read(b) = sum over true outcomes t at Hamming distance <= 1 of
// P(t) * prod_i P(read b_i | true t_i).
double FirstOrderReference(const std::string& target, const std::map<int, std::pair<double, double>>& rates,
                           const std::map<std::string, double>& distribution) {
  const auto read = [&](size_t i, char truth, char seen) {
    const auto it = rates.find(static_cast<int>(i));
    // A position without rates is read exactly.
    if (it == rates.end()) return truth == seen ? 1.0 : 0.0;
    const double p10 = it->second.first, p01 = it->second.second;  // P(1|0), P(0|1)
    if (truth == '0') return seen == '1' ? p10 : 1 - p10;
    return seen == '0' ? p01 : 1 - p01;
  };
  const auto term = [&](const std::string& truth) {
    // A true outcome missing from the distribution contributes zero.
    double product = distribution.count(truth) ? distribution.at(truth) : 0.0;
    for (size_t i = 0; i < target.size(); ++i) product *= read(i, truth[i], target[i]);
    return product;
  };
  // The target plus each single-bit flip gives n + 1 terms; flips of two or more bits are not
  // included.
  double total = term(target);
  for (size_t i = 0; i < target.size(); ++i) {
    std::string flipped = target;
    flipped[i] = flipped[i] == '0' ? '1' : '0';
    total += term(flipped);
  }
  return total;
}

TEST(NoisyProbability, ReadoutCorrectionUsesTheRateOfEachTrueValue) {
  const std::map<std::string, double> distribution{{"000", 0.1},  {"001", 0.05}, {"010", 0.3}, {"011", 0.15},
                                                   {"100", 0.02}, {"101", 0.08}, {"110", 0.2}, {"111", 0.1}};
  // Only positions 0 and 2 have rates.
  const std::map<int, std::pair<double, double>> rates{{0, {0.02, 0.3}}, {2, {0.15, 0.01}}};
  NoiseModel model;
  for (const auto& [qubit, r] : rates) model.set_readout_error(qubit, r.first, r.second);
  for (const std::string target : {"010", "101", "000", "111"}) {
    std::vector<std::string> asked;
    const double p = ReadoutCorrectedProbability(target, model, [&](const std::string& bits) {
      asked.push_back(bits);
      return distribution.at(bits);
    });
    EXPECT_NEAR(p, FirstOrderReference(target, rates, distribution), 1e-15) << target;
    // The target, then one evaluation per position with a readout entry.
    ASSERT_EQ(asked.size(), 3u) << target;
    EXPECT_EQ(asked[0], target);
  }
}

TEST(NoisyProbability, SymmetricClosedFormsAndNoReadout) {
  const double p = 0.07;
  NoiseModel model;
  model.set_readout_error_symmetric(0, p);
  model.set_readout_error_symmetric(1, p);
  const std::map<std::string, double> distribution{{"00", 0.4}, {"01", 0.1}, {"10", 0.2}, {"11", 0.3}};
  const auto lookup = [&](const std::string& bits) { return distribution.at(bits); };
  // For "01" the terms are the target itself, "11" (position 0 flipped) and "00" (position 1
  // flipped), each weighted by the read probabilities.
  EXPECT_NEAR(ReadoutCorrectedProbability("01", model, lookup), (1 - p) * (1 - p) * 0.1 + p * (1 - p) * (0.3 + 0.4),
              1e-15);
  // A certain misread at position 0: only the inverted target contributes.
  NoiseModel certain;
  certain.set_readout_error_symmetric(0, 1.0);
  certain.set_readout_error_symmetric(1, p);
  // The target term gets factor 1 - 1 = 0, and "00" also reads position 0 correctly with factor 0.
  // Only "11" is left: 0.3 * (1 - p).
  EXPECT_NEAR(ReadoutCorrectedProbability("01", certain, lookup), 0.3 * (1 - p), 1e-15);
  int calls = 0;
  NoiseModel none;
  none.set_t1(0, 0.1);
  // A model with T1 but no readout error returns the lookup value exactly, with a single call.
  EXPECT_EQ(ReadoutCorrectedProbability("01", none,
                                        [&](const std::string& bits) {
                                          ++calls;
                                          return distribution.at(bits);
                                        }),
            0.1);
  EXPECT_EQ(calls, 1);
}

}  // namespace
