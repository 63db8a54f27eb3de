/*
 * Supports noisy runs: it picks exact channels or sampled trajectories from the configured
 * backend, splits shots into batches with derived per-batch seeds, and merges counts. It also
 * applies readout error to counts, or corrects a single probability for it. MeasuredQubitOfBit
 * supplies the bit-to-qubit map that ApplyReadoutError needs, and ReadoutOf is the shared lookup
 * of a qubit's rates in the model. The functions that build counts report allocation failures as
 * Vrel::AllocationError, with a size estimate from CountsBytes.
 */
#include "execution/noisy_runs.h"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

#include "circuits/conditional.h"
#include "circuits/measurements.h"
#include "circuits/operation.h"
#include "noise/noisy_circuits.h"
#include "utils/interrupt.h"
#include "utils/split_mix.h"
#include "vrel/allocation_error.h"

bool IsExactNoiseBackend(const SimulatorConfig& config) {
  using Simulators::SimulationType;
  using Simulators::SimulatorType;
  const bool family = config.simulator_type == SimulatorType::Zendra || config.simulator_type == SimulatorType::Gpu;
  const bool mixed = config.simulation_type == SimulationType::DensityMatrix ||
                     config.simulation_type == SimulationType::MatrixProductOperator;
  return family && mixed;
}

namespace noise {

CircuitPtr BuildNoisyCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng,
                             const SimulatorConfig& config) {
  // Only the backend fields decide the mode; the config's other fields do not affect the noisy
  // circuit.
  return BuildNoisyCircuit(circuit, model, rng, IsExactNoiseBackend(config));
}

CircuitPtr BuildFullNoiseCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng,
                                 const SimulatorConfig& config) {
  return BuildFullNoiseCircuit(circuit, model, rng, IsExactNoiseBackend(config));
}

}  // namespace noise

ShotSplit SplitShots(int32_t shots, int32_t realizations) {
  if (shots < 1) throw std::invalid_argument("shots must be >= 1.");
  ShotSplit split;
  // For example, 10 shots over 3 realizations give 3 batches, base 3 and extra 1, so sizes 4, 3,
  // 3. Realizations below 1 count as 1, and more realizations than shots give one shot per batch.
  split.batches = std::min(std::max(realizations, int32_t{1}), shots);
  split.base = shots / split.batches;
  split.extra = shots % split.batches;
  return split;
}

namespace {

// Merged counts hold one node per distinct outcome: the key's characters,
// the count and the tree's links.
long double CountsBytes(size_t outcomes, size_t bits) {
  return static_cast<long double>(outcomes) * (bits + sizeof(std::pair<const std::string, uint64_t>) + 32);
}

}  // namespace

void MergeOutcome(std::map<std::string, uint64_t>& merged, const std::string& outcome, uint64_t count) {
  try {
    // Only inserting a new outcome allocates, so a failure concerns merged.size() + 1 outcomes;
    // the count is not added then.
    merged[outcome] += count;
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError("Not enough memory for the merged counts of " + std::to_string(merged.size() + 1) +
                                " outcomes of " + std::to_string(outcome.size()) + " bits (about " +
                                Vrel::AllocationError::FormatBytes(CountsBytes(merged.size() + 1, outcome.size())) +
                                " bytes)");
  }
}

SimulatorConfig BatchConfig(const SimulatorConfig& config, size_t batch) {
  SimulatorConfig batch_config = config;
  // Without a seed, every batch runs with the config unchanged.
  if (!config.seed) return batch_config;
  // SplitMix64: a bijection of its input, so distinct batches get distinct
  // seeds, and well mixed, so neighbouring seeds give unrelated streams.
  batch_config.seed = Utils::SplitMix64(*config.seed, batch);
  return batch_config;
}

namespace {

void CollectMeasurements(const Circuits::IOperation<double>& op, std::unordered_map<size_t, Types::qubit_t>& map) {
  Circuits::NestingGuard depth;
  switch (op.GetType()) {
    case Circuits::OperationType::Measurement: {
      const auto qubits = op.AffectedQubits();
      const auto bits = op.AffectedBits();
      // Qubits and bits pair by position up to the shorter list; a later measurement into the same
      // bit overwrites the earlier one.
      for (size_t i = 0; i < qubits.size() && i < bits.size(); ++i) map[bits[i]] = qubits[i];
      return;
    }
    case Circuits::OperationType::ConditionalMeasurement:
      // The measurement inside a conditional is recorded whether or not its condition holds at run
      // time; a failed cast records nothing.
      if (const auto* conditional = dynamic_cast<const Circuits::IConditionalOperation<double>*>(&op))
        if (conditional->GetOperation()) CollectMeasurements(*conditional->GetOperation(), map);
      return;
    case Circuits::OperationType::Circuit:
      if (const auto* nested = dynamic_cast<const Circuits::Circuit<double>*>(&op))
        for (const auto& inner : nested->GetOperations()) CollectMeasurements(*inner, map);
      return;
    default:
      return;
  }
}

const noise::ReadoutError* ReadoutOf(const noise::NoiseModel& model, Types::qubit_t qubit) {
  // Qubits beyond the int32 keys of the readout table can have no entry; checking first keeps the
  // cast from wrapping to a negative key.
  if (qubit > static_cast<Types::qubit_t>(INT32_MAX)) return nullptr;
  const auto it = model.readout_error().find(static_cast<int32_t>(qubit));
  return it == model.readout_error().end() ? nullptr : &it->second;
}

}  // namespace

std::unordered_map<size_t, Types::qubit_t> MeasuredQubitOfBit(const Circuits::Circuit<double>& circuit) {
  std::unordered_map<size_t, Types::qubit_t> map;
  for (const auto& op : circuit.GetOperations()) CollectMeasurements(*op, map);
  return map;
}

void ApplyReadoutError(OutcomeCounts& counts, const noise::NoiseModel& model, std::mt19937& rng,
                       const std::unordered_map<size_t, Types::qubit_t>& qubit_of_bit) {
  if (!model.has_readout_error()) return;
  size_t length = 0;
  // Outcomes of different lengths share one rate table sized for the longest.
  for (const auto& entry : counts) length = std::max(length, entry.first.size());
  // The rates of each position, looked up once.
  std::vector<const noise::ReadoutError*> rates(length, nullptr);
  for (size_t i = 0; i < length; ++i) {
    const auto it = qubit_of_bit.find(i);
    if (it != qubit_of_bit.end()) rates[i] = ReadoutOf(model, it->second);
  }
  OutcomeCounts read;
  // Shot by shot: up to 2^31 - 1 of them, so the loop can be stopped.
  Utils::InterruptCheck check_interrupt;
  try {
    std::string text;
    for (const auto& [outcome, count] : counts) {
      for (uint64_t shot = 0; shot < count; ++shot) {
        check_interrupt();
        // Each shot restarts from the outcome text, reusing one buffer. Positions without rates
        // draw nothing, so the random stream depends on which bits have rates.
        text = outcome;
        for (size_t i = 0; i < text.size(); ++i) {
          if (!rates[i]) continue;
          const double u = noise::DrawUniform(rng);
          if (text[i] == '0' && rates[i]->p_meas1_prep0 > u)
            text[i] = '1';
          else if (text[i] == '1' && u < rates[i]->p_meas0_prep1)
            text[i] = '0';
        }
        ++read[text];
      }
    }
  } catch (const Vrel::AllocationError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError(
        "Not enough memory for the counts after readout error: " + std::to_string(read.size() + 1) + " outcomes of " +
        std::to_string(length) + " bits (about " +
        Vrel::AllocationError::FormatBytes(CountsBytes(read.size() + 1, length)) + " bytes)");
  }
  // The swap happens only after every shot, so counts stay untouched when an interrupt or
  // allocation failure leaves the loop.
  counts.swap(read);
}

double ReadoutCorrectedProbability(const std::string& target, const noise::NoiseModel& model,
                                   const std::function<double(const std::string&)>& probability) {
  if (!model.has_readout_error()) return probability(target);
  // stay[i]: the chance that qubit i's true value equal to the target's is
  // read as it is; into[i]: the chance that the opposite true value is
  // misread as the target's. The two differ when the rates do.
  std::vector<double> stay(target.size(), 1.0), into(target.size(), 0.0);
  for (size_t i = 0; i < target.size(); ++i) {
    const noise::ReadoutError* rates = ReadoutOf(model, i);
    if (!rates) continue;
    const bool zero = target[i] == '0';
    stay[i] = 1.0 - (zero ? rates->p_meas1_prep0 : rates->p_meas0_prep1);
    into[i] = zero ? rates->p_meas0_prep1 : rates->p_meas1_prep0;
  }
  const auto others_stay = [&](size_t skip) {
    double product = 1.0;
    for (size_t j = 0; j < stay.size(); ++j)
      if (j != skip) product *= stay[j];
    return product;
  };
  // Passing target.size() skips no position, so this is the product of all stay chances. For
  // example, with one qubit, target "0", p_meas1_prep0 0.1 and p_meas0_prep1 0.2, the result is
  // 0.9 P("0") + 0.2 P("1").
  double result = probability(target) * others_stay(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // Positions without rates have into 0 and are skipped, so probability is not called for them;
    // a NaN rate is skipped too.
    if (!(into[i] > 0.0)) continue;
    std::string flipped = target;
    flipped[i] = flipped[i] == '0' ? '1' : '0';
    result += probability(flipped) * into[i] * others_stay(i);
  }
  return result;
}
