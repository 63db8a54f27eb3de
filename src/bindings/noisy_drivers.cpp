/*
 * Runs the noisy simulations behind the Python entry points. Each driver checks its arguments,
 * then seeds one Mersenne Twister generator from the caller's seed or a fresh one. It then loops
 * over batches or realizations: each pass builds a noisy circuit from the clean one and the model,
 * then runs it through the plain circuit drivers. The first build is checked for whether it drew
 * any randomness; an exact-mode, non-coherent build that drew nothing means every later build
 * would be identical, so the loop stops after one pass weighted as all of them. Counts are merged
 * across batches and then given readout error, expectations are averaged next to a clean run, and
 * fidelity keeps a running mean and variance.
 */
#include "bindings/noisy_drivers.h"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "bindings/qasm_drivers.h"
#include "execution/noisy_runs.h"
#include "noise/noisy_circuits.h"
#include "utils/entropy.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

// Only two kinds are checked: Full needs some noise and Coherent needs coherent noise, while
// Markovian accepts any model, including one with nothing configured.
void CheckModel(NoiseKind kind, const noise::NoiseModel& model) {
  if (kind == NoiseKind::Full && !model.has_any()) throw nb::value_error("NoiseModel has no noise configured.");
  if (kind == NoiseKind::Coherent && !model.has_coherent())
    throw nb::value_error(
        "NoiseModel has no coherent noise set. Use set_coherent_depolarizing(), set_coherent_rotation(), etc.");
}

// An explicit seed makes a whole call reproducible, because every build and the readout step draw
// from this one generator; without a seed, the value from Utils::FreshSeed is cut to 32 bits.
std::mt19937 SeededGenerator(std::optional<uint32_t> seed) {
  if (seed) return std::mt19937(*seed);
  return std::mt19937(static_cast<uint32_t>(Utils::FreshSeed()));
}

// Coherent builds get no config, so their mode never depends on it; Markovian and any unlisted
// kind fall through to BuildNoisyCircuit.
CircuitPtr Build(NoiseKind kind, const CircuitPtr& circuit, const noise::NoiseModel& model, std::mt19937& rng,
                 const SimulatorConfig& config) {
  switch (kind) {
    case NoiseKind::Coherent:
      return noise::BuildCoherentNoiseCircuit(circuit, model, rng);
    case NoiseKind::Full:
      return noise::BuildFullNoiseCircuit(circuit, model, rng, config);
    case NoiseKind::Markovian:
    default:
      return noise::BuildNoisyCircuit(circuit, model, rng, config);
  }
}

// Builds one noisy circuit and tells whether every later build would be the
// same circuit: an exact-mode build that drew nothing from the generator
// depends on nothing but the clean circuit and the model.
CircuitPtr BuildAndCheckRepeat(NoiseKind kind, const CircuitPtr& circuit, const noise::NoiseModel& model,
                               std::mt19937& rng, const SimulatorConfig& config, bool& repeats) {
  // A copy of the generator state taken before the build; comparing it afterwards with == shows
  // whether the build consumed any random numbers.
  const std::mt19937 before = rng;
  CircuitPtr noisy = Build(kind, circuit, model, rng, config);
  // Coherent builds never count as repeating; the other kinds repeat only when the config selects
  // an exact noise backend and the generator is unchanged.
  repeats = kind != NoiseKind::Coherent && IsExactNoiseBackend(config) && rng == before;
  return noisy;
}

// The Markovian kind gets no "noise_type" key at all.
void AddNoiseType(nb::dict& result, NoiseKind kind) {
  if (kind == NoiseKind::Coherent) result["noise_type"] = "coherent";
  if (kind == NoiseKind::Full) result["noise_type"] = "combined";
}

nb::list ToList(const std::vector<double>& values) {
  nb::list list;
  for (double value : values) list.append(value);
  return list;
}

}  // namespace

nb::dict NoisyCounts(NoiseKind kind, const CircuitPtr& circuit, const noise::NoiseModel& model,
                     const SimulatorConfig& config, int32_t shots, int32_t noise_realizations,
                     std::optional<uint32_t> seed) {
  // All three checks raise before the generator is seeded or anything runs.
  RequireCircuit(circuit);
  if (shots < 1) throw nb::value_error("shots must be >= 1.");
  CheckModel(kind, model);
  std::mt19937 rng = SeededGenerator(seed);
  // SplitShots spreads the shots over the requested number of batches, and ShotsOf(i) gives batch
  // i its share.
  const ShotSplit split = SplitShots(shots, noise_realizations);

  OutcomeCounts merged;
  size_t batches_run = 0;
  const auto start = Clock::now();
  for (int32_t i = 0; i < split.batches; ++i) {
    // Pending signals are checked once per batch, so a long loop can be stopped between batches
    // but not inside one.
    RaisePendingSignals();
    bool repeats = false;
    // Only the first build is tested, because a repeating first build ends the loop right after
    // it.
    const CircuitPtr noisy = i == 0 ? BuildAndCheckRepeat(kind, circuit, model, rng, config, repeats)
                                    : Build(kind, circuit, model, rng, config);
    // Batches that would all run the same circuit are one batch of all shots.
    const int32_t batch_shots = repeats ? shots : split.ShotsOf(i);
    // Each batch runs with a config derived from its own index through BatchConfig.
    const nb::dict run = ExecuteCircuit(noisy, BatchConfig(config, static_cast<size_t>(i)), batch_shots);
    // Counts from every batch are merged by outcome string into one table.
    for (auto [key, value] : nb::borrow<nb::dict>(run["counts"]))
      MergeOutcome(merged, nb::cast<std::string>(key), nb::cast<uint64_t>(value));
    ++batches_run;
    // With a repeating build, the single batch has already used every shot, so batches_run stays
    // at 1.
    if (repeats) break;
  }
  const auto end = Clock::now();
  // Readout error is applied once to the merged counts after the clock stops, so time_taken
  // excludes it; it draws from the generator after all builds, which keeps seeded runs
  // reproducible, and it is skipped for the coherent kind.
  if (kind != NoiseKind::Coherent) ApplyReadoutError(merged, model, rng, MeasuredQubitOfBit(*circuit));

  nb::dict counts;
  for (const auto& [outcome, count] : merged) counts[nb::str(outcome.c_str(), outcome.size())] = nb::int_(count);
  nb::dict result;
  result["counts"] = counts;
  result["time_taken"] = Seconds(start, end);
  result["simulator"] = static_cast<int>(config.simulator_type);
  result["method"] = static_cast<int>(config.simulation_type);
  // This is the number of batches actually run, which is 1 when the first build repeated, not the
  // requested count.
  result["noise_realizations"] = batches_run;
  AddNoiseType(result, kind);
  return result;
}

nb::dict NoisyExpectations(NoiseKind kind, const CircuitPtr& circuit, nb::handle observables,
                           const noise::NoiseModel& model, int32_t noise_realizations, const SimulatorConfig& config,
                           std::optional<uint32_t> seed) {
  RequireCircuit(circuit);
  // Rejecting values below 1 also keeps the division by noise_realizations at the end away from
  // zero.
  if (noise_realizations < 1) throw nb::value_error("noise_realizations must be >= 1.");
  CheckModel(kind, model);
  // Observables are parsed once, before any run, so a bad observable raises before any simulation
  // work.
  const std::vector<std::string> parsed = ParseObservables(observables);
  std::mt19937 rng = SeededGenerator(seed);

  std::vector<double> sums(parsed.size(), 0.0);
  const auto start = Clock::now();
  for (int32_t r = 0; r < noise_realizations; ++r) {
    RaisePendingSignals();
    bool repeats = false;
    const CircuitPtr noisy = r == 0 ? BuildAndCheckRepeat(kind, circuit, model, rng, config, repeats)
                                    : Build(kind, circuit, model, rng, config);
    const nb::dict run = EstimateCircuit(noisy, parsed, BatchConfig(config, static_cast<size_t>(r)));
    const std::vector<double> values = nb::cast<std::vector<double>>(run["expectation_values"]);
    // A build that repeats is a deterministic mixed-state run: every
    // realization would give these values again.
    const double weight = repeats ? static_cast<double>(noise_realizations) : 1.0;
    // The loop stops at the shorter of the two sizes; any sum with no matching value stays 0.
    for (size_t j = 0; j < sums.size() && j < values.size(); ++j) sums[j] += weight * values[j];
    if (repeats) break;
  }
  const auto end = Clock::now();
  // The clean run happens after the clock stops, so time_taken covers only the noisy realizations;
  // "simulator", "method" and "gpu_device" come from this clean run.
  const nb::dict clean = EstimateCircuit(circuit, parsed, config);

  std::vector<double> averages(sums.size());
  // The division is by the requested count, not by the passes run, and the repeat weighting keeps
  // the two equal.
  for (size_t j = 0; j < sums.size(); ++j) averages[j] = sums[j] / static_cast<double>(noise_realizations);
  nb::dict result;
  result["expectation_values"] = ToList(averages);
  result["ideal_expectation_values"] = clean["expectation_values"];
  result["time_taken"] = Seconds(start, end);
  result["simulator"] = clean["simulator"];
  result["method"] = clean["method"];
  if (clean.contains("gpu_device")) result["gpu_device"] = clean["gpu_device"];
  // The requested count is reported even when the loop stopped early, unlike NoisyCounts, which
  // reports the batches run.
  result["noise_realizations"] = noise_realizations;
  AddNoiseType(result, kind);
  return result;
}

nb::dict NoisyFidelity(const CircuitPtr& circuit, const noise::NoiseModel& model, int32_t noise_realizations,
                       const SimulatorConfig& config, std::optional<uint32_t> seed) {
  RequireCircuit(circuit);
  if (noise_realizations < 1) throw nb::value_error("noise_realizations must be >= 1.");
  // Fidelity always uses the full-noise check, whatever noise the model holds.
  CheckModel(NoiseKind::Full, model);
  std::mt19937 rng = SeededGenerator(seed);
  double sum = 0.0, sum_squares = 0.0;
  const auto start = Clock::now();
  for (int32_t r = 0; r < noise_realizations; ++r) {
    RaisePendingSignals();
    // Always a trajectory: the overlap of two pure states.
    const CircuitPtr noisy = noise::BuildFullNoiseCircuit(circuit, model, rng, false);
    const std::complex<double> a = ComputeInnerProduct(circuit, noisy, BatchConfig(config, static_cast<size_t>(r)));
    // f = |a|², the squared magnitude of the overlap between the clean and noisy states.
    const double f = a.real() * a.real() + a.imag() * a.imag();
    sum += f;
    sum_squares += f * f;
  }
  const auto end = Clock::now();
  const double count = static_cast<double>(noise_realizations);
  const double mean = sum / count;
  // Sample variance is (Σf² − n·mean²)/(n−1). Example: f = 0.9 and 0.7 give a mean of 0.8 and
  // (1.30 − 1.28)/1 = 0.02, so std_error is √(0.02/2) = 0.1; a single realization gives variance
  // 0.
  const double variance = noise_realizations < 2 ? 0.0 : (sum_squares - mean * count * mean) / (count - 1.0);
  nb::dict result;
  result["fidelity"] = mean;
  result["infidelity"] = 1.0 - mean;
  // The max guards against rounding that makes a near-zero variance slightly negative before the
  // square root.
  result["std_error"] = std::sqrt(std::max(0.0, variance) / count);
  result["time_taken"] = Seconds(start, end);
  result["noise_realizations"] = noise_realizations;
  return result;
}

// No model check, no config and no generator: the result is deterministic and depends only on the
// circuit, the bitstring and the readout part of the model.
nb::dict NoisyProb(const CircuitPtr& circuit, const std::string& target_state, const noise::NoiseModel& model) {
  RequireCircuit(circuit);
  if (target_state.empty()) throw nb::value_error("target_state must be a non-empty bitstring.");
  if (target_state.find_first_not_of("01") != std::string::npos)
    throw nb::value_error("target_state must contain only '0' and '1' characters.");
  const auto start = Clock::now();
  // ReadoutCorrectedProbability calls the lambda once for each bitstring it needs; the lambda
  // holds the circuit by reference and is used only during this call.
  const double probability = ReadoutCorrectedProbability(
      target_state, model, [&](const std::string& bits) { return ComputeStateProbability(circuit, bits); });
  const auto end = Clock::now();
  nb::dict result;
  result["probability"] = probability;
  result["target_state"] = target_state;
  result["time_taken"] = Seconds(start, end);
  result["has_readout_error"] = model.has_readout_error();
  return result;
}

// Has no circuit or model check of its own and uses no randomness: it runs one clean estimate and
// scales each value by the model's damping for that observable.
nb::dict NoisyEstimate(const CircuitPtr& circuit, nb::handle observables, const noise::NoiseModel& model,
                       const SimulatorConfig& config) {
  const std::vector<std::string> parsed = ParseObservables(observables);
  const nb::dict clean = EstimateCircuit(circuit, parsed, config);
  const std::vector<double> values = nb::cast<std::vector<double>>(clean["expectation_values"]);
  std::vector<double> damped(values.size());
  // Values past the number of parsed observables stay 0 in the damped list.
  for (size_t j = 0; j < values.size() && j < parsed.size(); ++j)
    damped[j] = values[j] * model.compute_damping(parsed[j]);
  nb::dict result;
  result["expectation_values"] = ToList(damped);
  result["ideal_expectation_values"] = clean["expectation_values"];
  // time_taken is the clean run's own time, because the damping step is not timed.
  result["time_taken"] = clean["time_taken"];
  result["simulator"] = clean["simulator"];
  result["method"] = clean["method"];
  if (clean.contains("gpu_device")) result["gpu_device"] = clean["gpu_device"];
  return result;
}

nb::dict NoisyEstimateQasm(const std::string& qasm, nb::handle observables, const noise::NoiseModel& model,
                           const SimulatorConfig& config) {
  // The text is translated with no input bindings; a failure raises ValueError with the generic
  // message, before the observables are parsed.
  return NoisyEstimate(TranslateOrRaise(qasm), observables, model, config);
}

}  // namespace tavrin_bindings
