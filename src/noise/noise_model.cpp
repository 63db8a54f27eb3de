/*
 * Validates noise parameters and stores them in per-qubit tables (pair tables for two-qubit
 * entries, a list for custom Kraus channels) that the query methods at the end read back. Setters
 * for one qubit check their arguments before writing a single entry. The "all qubits" setters go
 * through QubitRangeStore, so a failed check or exhausted memory leaves the table as it was.
 * Setters that touch T1 or thermal relaxation store first, then run CheckT1DoubleCounting, and use
 * guards that capture the old entries to undo the store if that check throws. Correlated-dephasing
 * setters turn OU, AR(1) or 1/f parameters into OUBand lists with MakeOUParams.
 */
#include "noise/noise_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "noise/kraus_channels.h"
#include "qasm/semantic_actions.h"
#include "vrel/allocation_error.h"

namespace noise {

// Ties the bound that CheckQubitCount enforces to the front end's register limit, so changing one
// without the other fails to compile.
static_assert(NoiseModel::kMaxQubitCount == qasm::kMaxRegisterTotal,
              "the all-qubits setters take the register bound of the OpenQASM front end");

namespace {

// The angle of the coherent rotation whose infidelity matches an error of
// probability p; exactly 0 for p = 0.
double AngleFromProbability(double p) { return p > 0.0 ? 2.0 * std::asin(std::sqrt(p)) : 0.0; }

// 1 - exp(-t / T) without cancellation for short times; an infinite T means no decay.
double DecayProbability(double t, double time_constant) {
  // expm1 keeps precision when t is much smaller than T: for t = 1e-9 and T = 1e-4, -expm1(-1e-5)
  // is about 9.99995e-6, and those digits would mostly cancel in 1 - exp(-t/T).
  return std::isinf(time_constant) ? 0.0 : -std::expm1(-t / time_constant);
}

// Writes the value under both orders so a lookup finds it whichever qubit comes first. When q1
// equals q2, which set_crosstalk allows, both assignments hit the same entry.
template <typename Value>
void StorePair(NoiseModel::PairTable<Value>& table, int32_t q1, int32_t q2, const Value& value) {
  table[q1].insert_or_assign(q2, value);
  table[q2].insert_or_assign(q1, value);
}

// True only when both times are finite and T2 exceeds T1 by more than a relative 1e-12. For
// example, T1 = 100 and T2 = 150 gives true, while T2 = 100 or an infinite time gives false.
bool Overdephases(double t1, double t2) { return std::isfinite(t1) && std::isfinite(t2) && t2 > t1 * (1.0 + 1e-12); }

// Remembers one entry of a table (or its absence) so that a store can be
// undone; restoring only assigns to or erases an existing key.
template <typename Value>
class EntryGuard {
 public:
  // The guard must be built before the store runs, because it copies the value the key holds at
  // construction time; an empty previous_ means the key was absent.
  EntryGuard(NoiseModel::QubitTable<Value>& table, int32_t key) : table_(table), key_(key) {
    if (auto it = table.find(key); it != table.end()) previous_.emplace(it->second);
  }
  // If the key is missing, the store never inserted it and there is nothing to undo. Otherwise the
  // old value is moved back, or the newly inserted key is erased.
  void Restore() {
    auto it = table_.find(key_);
    if (it == table_.end()) return;
    if (previous_)
      it->second = std::move(*previous_);
    else
      table_.erase(it);
  }

 private:
  NoiseModel::QubitTable<Value>& table_;
  int32_t key_;
  std::optional<Value> previous_;
};

// Refuses a count of qubits that no register reaches before an "all qubits"
// setter stores one entry per qubit.
void CheckQubitCount(int32_t num_qubits) {
  // Only the upper bound is checked here. A zero or negative count passes and then stores nothing,
  // because the constructor clamps count_ to zero.
  if (num_qubits > NoiseModel::kMaxQubitCount)
    throw std::invalid_argument("num_qubits " + std::to_string(num_qubits) + " is above the supported maximum of " +
                                std::to_string(NoiseModel::kMaxQubitCount) + " qubits");
}

// Stores one value under each qubit 0 .. num_qubits - 1 of a table, all or
// nothing: when making a value throws (its validation, on the first qubit) or
// memory runs out, the table is put back as it was, and Restore undoes a
// completed store. The entries that the store replaces are copied first;
// undoing assigns them back into their own nodes and erases the new ones, so
// it needs no memory.
template <typename Value>
class QubitRangeStore {
 public:
  // The count check and the trial allocation both run before any entry is copied, so refusing a
  // request costs nothing and leaves the table untouched.
  QubitRangeStore(NoiseModel::QubitTable<Value>& table, int32_t num_qubits)
      : table_(table), count_(std::max(num_qubits, int32_t{0})) {
    CheckQubitCount(num_qubits);
    // The entries are allocated one at a time: running out part way through
    // would leave nothing over, not even for reporting the failure. So a
    // large store first asks for all it needs, with room to spare, in one
    // block, and fails cleanly when that is not there.
    if (count_ >= kTrialCount) {
      // The trial block is freed at once; it only tests whether the memory exists. For example,
      // with Value = double on a typical 64-bit build, Bytes is 48 per qubit, so 65536 qubits ask
      // for about 3 MiB plus the 64 MiB headroom.
      void* trial = std::malloc(static_cast<size_t>(Bytes()) + kHeadroom);
      if (!trial) throw OutOfMemory();
      std::free(trial);
    }
    try {
      // Only the keys 0 .. count_ - 1 will be overwritten, so only those are copied. Negative and
      // higher keys are never touched by Store or Undo.
      for (const auto& [qubit, value] : table)
        if (qubit >= 0 && qubit < count_) replaced_.emplace_back(qubit, value);
      // Sorting by qubit lets Undo walk replaced_ with one forward cursor while it counts qubits
      // upward.
      std::sort(replaced_.begin(), replaced_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      // Buckets for every new key up front, so the loop below only adds nodes.
      table.reserve(table.size() + static_cast<size_t>(count_) - replaced_.size());
    } catch (const std::bad_alloc&) {
      // A bad_alloc while copying or reserving is reported with the size message. At this point
      // nothing has been written to the table.
      throw OutOfMemory();
    }
  }

  // make(i) must return the value for qubit i. The callers here ignore i and return the same value
  // each time, so a validation inside make throws on qubit 0, where Undo(0) has nothing to put
  // back.
  template <typename Make>
  void Store(Make&& make) {
    int32_t done = 0;
    try {
      // done counts completed assignments, so when qubit k throws, exactly the qubits below k are
      // restored.
      for (; done < count_; ++done) table_.insert_or_assign(done, make(done));
    } catch (const Vrel::AllocationError&) {
      Undo(done);
      throw;
    } catch (const std::bad_alloc&) {
      Undo(done);
      throw OutOfMemory();
    } catch (...) {
      Undo(done);
      throw;
    }
    // Remembers how many qubits were written, so a later Restore, issued by StoreCheckingT1 when
    // the T1 check fails, undoes exactly those.
    stored_ = done;
  }

  void Restore() { Undo(stored_); }

 private:
  // Below 65536 qubits the trial allocation is skipped.
  static constexpr int32_t kTrialCount = int32_t{1} << 16;
  static constexpr size_t kHeadroom = size_t{64} << 20;

  // Per qubit: a node (key, value and a link, plus the allocator's header)
  // and a bucket.
  long double Bytes() const {
    // Computed in long double so the size estimate cannot overflow an integer type for any
    // accepted count.
    return static_cast<long double>(count_) * (sizeof(std::pair<const int32_t, Value>) + 4 * sizeof(void*));
  }

  Vrel::AllocationError OutOfMemory() const {
    return Vrel::AllocationError("Not enough memory for the noise parameters of " + std::to_string(count_) +
                                 " qubits (about " + Vrel::AllocationError::FormatBytes(Bytes()) + " bytes)");
  }

  // Puts back the qubits below `end`.
  void Undo(int32_t end) {
    // Both sequences ascend, so the walk is linear. For example, with replaced_ = {(1, a), (3, b)}
    // and end = 4, qubit 0 is erased, 1 gets a back, 2 is erased and 3 gets b back. A replaced key
    // keeps its node through insert_or_assign, so its find always succeeds, and the move assigns
    // without allocating.
    auto previous = replaced_.begin();
    for (int32_t qubit = 0; qubit < end; ++qubit) {
      while (previous != replaced_.end() && previous->first < qubit) ++previous;
      if (previous != replaced_.end() && previous->first == qubit)
        table_.find(qubit)->second = std::move(previous->second);
      else
        table_.erase(qubit);
    }
    // The saved values have been moved out by this point, so stored_ is reset to keep a second
    // Restore from writing them again; Undo(0) does nothing.
    stored_ = 0;
  }

  NoiseModel::QubitTable<Value>& table_;
  int32_t count_;
  int32_t stored_ = 0;
  // Kept sorted by qubit after construction; Undo relies on that order.
  std::vector<std::pair<int32_t, Value>> replaced_;
};

}  // namespace

// theta is 1 / (alpha * gate_time), so phi = exp(-1 / alpha) does not depend on gate_time. For
// example, sigma = 1000, alpha = 2 and gate_time = 1e-6 give theta = 5e5, phi = 0.6065, variance =
// 1e6 / 1e6 = 1, stationary_sigma = 1 and sigma_eta = sqrt(1 - 0.3679), about 0.795.
OUBand MakeOUParams(double sigma, double alpha, double gate_time, bool stationary_init, bool after_1q, bool after_2q) {
  if (!std::isfinite(sigma) || sigma < 0.0)
    throw std::invalid_argument("OU diffusion coefficient must be finite and nonnegative");
  if (!std::isfinite(alpha) || alpha <= 0.0)
    throw std::invalid_argument("OU correlation time (alpha) must be finite and positive");
  if (!std::isfinite(gate_time) || gate_time <= 0.0)
    throw std::invalid_argument("OU gate time must be finite and positive");
  OUBand band;
  band.theta = 1.0 / (alpha * gate_time);
  band.phi = std::exp(-band.theta * gate_time);
  const double variance = sigma * sigma / (2.0 * band.theta);
  // sigma_eta is set so that a step phi * x + sigma_eta * noise keeps the stationary variance
  // sigma^2 / (2 * theta).
  band.sigma_eta = std::sqrt(std::max(0.0, (1.0 - band.phi * band.phi) * variance));
  band.stationary_sigma = std::sqrt(std::max(0.0, variance));
  band.gate_time = gate_time;
  band.stationary_init = stationary_init;
  band.after_1q = after_1q;
  band.after_2q = after_2q;
  return band;
}

// The guards are function arguments, so they are built, and take their snapshots, before store()
// runs. If CheckT1DoubleCounting throws, each guard's Restore runs left to right and the error
// propagates. An exception from store() itself skips the guards.
template <typename Store, typename... Guards>
void NoiseModel::StoreCheckingT1(Store&& store, Guards&&... guards) {
  store();
  try {
    CheckT1DoubleCounting();
  } catch (...) {
    (guards.Restore(), ...);
    throw;
  }
}

// --- Pauli layers ----------------------------------------------------------

void NoiseModel::set_qubit_noise(int32_t qubit, double px, double py, double pz) {
  // Besides the per-value range checks, this rejects a triple whose sum exceeds one.
  CheckPauliProbabilities(px, py, pz);
  pauli_noise_.insert_or_assign(qubit, PauliProbabilities{px, py, pz});
}

namespace {

// The entry each probability setter stores, after checking its argument;
// one qubit's setter and the "all qubits" one share it.
PauliProbabilities Depolarizing(double p, const char* what) {
  // Splits p evenly over X, Y and Z: p = 0.3 gives 0.1 each. what names the setter in the error
  // message.
  CheckProbability(p, what);
  return PauliProbabilities{p / 3.0, p / 3.0, p / 3.0};
}

PauliProbabilities Dephasing(double p) {
  CheckProbability(p, "Dephasing probability");
  return PauliProbabilities{0.0, 0.0, p};
}

CoherentAngles CoherentZ(double p, const char* what) {
  CheckProbability(p, what);
  // Coherent dephasing and coherent depolarizing both store a Z rotation only. For example, p =
  // 0.25 gives sqrt = 0.5, asin = pi/6 and an angle of pi/3.
  return CoherentAngles{0.0, 0.0, AngleFromProbability(p)};
}

// These prefixes start the error text; CheckProbability appends " must be finite and in [0, 1]".
constexpr const char* kDepolarizing = "Depolarizing probability";
constexpr const char* k1qGateDepolarizing = "1Q-gate depolarizing probability";
constexpr const char* k2qGateDepolarizing = "2Q-gate depolarizing probability";
constexpr const char* kCoherentDephasing = "Coherent dephasing probability";
constexpr const char* kCoherentDepolarizing = "Coherent depolarizing probability";

}  // namespace

// pauli_noise_ is shared with set_qubit_noise, set_dephasing and set_bit_flip, so whichever of
// them runs last for a qubit decides its entry.
void NoiseModel::set_depolarizing(int32_t qubit, double p) {
  pauli_noise_.insert_or_assign(qubit, Depolarizing(p, kDepolarizing));
}

void NoiseModel::set_dephasing(int32_t qubit, double p) { pauli_noise_.insert_or_assign(qubit, Dephasing(p)); }

void NoiseModel::set_bit_flip(int32_t qubit, double p) {
  CheckProbability(p, "Bit-flip probability");
  pauli_noise_.insert_or_assign(qubit, PauliProbabilities{p, 0.0, 0.0});
}

void NoiseModel::set_all_depolarizing(int32_t num_qubits, double p) {
  // The temporary store runs the check inside make, so an invalid p throws before qubit 0 is
  // written.
  QubitRangeStore(pauli_noise_, num_qubits).Store([&](int32_t) { return Depolarizing(p, kDepolarizing); });
}

void NoiseModel::set_all_dephasing(int32_t num_qubits, double p) {
  QubitRangeStore(pauli_noise_, num_qubits).Store([&](int32_t) { return Dephasing(p); });
}

// The 1Q and 2Q gate tables are separate from pauli_noise_, so these entries sit alongside the
// plain depolarizing setting.
void NoiseModel::set_1q_gate_depolarizing(int32_t qubit, double p) {
  gate_1q_pauli_.insert_or_assign(qubit, Depolarizing(p, k1qGateDepolarizing));
}

void NoiseModel::set_2q_gate_depolarizing(int32_t qubit, double p) {
  gate_2q_pauli_.insert_or_assign(qubit, Depolarizing(p, k2qGateDepolarizing));
}

void NoiseModel::set_all_1q_gate_depolarizing(int32_t num_qubits, double p) {
  QubitRangeStore(gate_1q_pauli_, num_qubits).Store([&](int32_t) { return Depolarizing(p, k1qGateDepolarizing); });
}

void NoiseModel::set_all_2q_gate_depolarizing(int32_t num_qubits, double p) {
  QubitRangeStore(gate_2q_pauli_, num_qubits).Store([&](int32_t) { return Depolarizing(p, k2qGateDepolarizing); });
}

// --- coherent over-rotations -----------------------------------------------

void NoiseModel::set_coherent_rotation(int32_t qubit, double rx, double ry, double rz) {
  // A NaN or infinite angle would turn every amplitude it touches into NaN.
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rz))
    throw std::invalid_argument("Coherent rotation angles must be finite");
  // coherent_angles_ holds one triple per qubit, so any later coherent setter replaces all three
  // angles.
  coherent_angles_.insert_or_assign(qubit, CoherentAngles{rx, ry, rz});
}

void NoiseModel::set_coherent_bit_flip(int32_t qubit, double p) {
  CheckProbability(p, "Coherent bit-flip probability");
  // A bit flip becomes an X rotation: p = 0.5 gives 2 * asin(sqrt(0.5)) = pi/2.
  coherent_angles_.insert_or_assign(qubit, CoherentAngles{AngleFromProbability(p), 0.0, 0.0});
}

void NoiseModel::set_coherent_dephasing(int32_t qubit, double p) {
  coherent_angles_.insert_or_assign(qubit, CoherentZ(p, kCoherentDephasing));
}

void NoiseModel::set_coherent_depolarizing(int32_t qubit, double p) {
  coherent_angles_.insert_or_assign(qubit, CoherentZ(p, kCoherentDepolarizing));
}

void NoiseModel::set_all_coherent_dephasing(int32_t num_qubits, double p) {
  QubitRangeStore(coherent_angles_, num_qubits).Store([&](int32_t) { return CoherentZ(p, kCoherentDephasing); });
}

void NoiseModel::set_all_coherent_depolarizing(int32_t num_qubits, double p) {
  QubitRangeStore(coherent_angles_, num_qubits).Store([&](int32_t) { return CoherentZ(p, kCoherentDepolarizing); });
}

// --- T1 ----------------------------------------------------------------------

void NoiseModel::set_t1(int32_t qubit, double gamma) {
  // A nonzero gamma on a qubit that already has a 1Q thermal channel makes the check throw, and
  // the guard puts back the qubit's earlier T1 entry or removes the new one. A gamma of zero never
  // conflicts.
  CheckProbability(gamma, "T1 decay probability");
  StoreCheckingT1([&] { t1_gamma_.insert_or_assign(qubit, gamma); }, EntryGuard(t1_gamma_, qubit));
}

void NoiseModel::set_t1_2q(int32_t qubit, double gamma) {
  CheckProbability(gamma, "2Q T1 decay probability");
  StoreCheckingT1([&] { t1_2q_gamma_.insert_or_assign(qubit, gamma); }, EntryGuard(t1_2q_gamma_, qubit));
}

void NoiseModel::set_all_t1(int32_t num_qubits, double gamma) {
  CheckProbability(gamma, "T1 decay probability");
  QubitRangeStore store(t1_gamma_, num_qubits);
  // The probability is checked before the store is built, so an invalid gamma never triggers the
  // trial allocation. The store itself is passed as the guard, and its Restore undoes all qubits
  // written.
  StoreCheckingT1([&] { store.Store([&](int32_t) { return gamma; }); }, store);
}

void NoiseModel::set_t1_from_time(int32_t qubit, double gate_time_s, double t1_time_s) {
  CheckNonnegative(gate_time_s, "T1 gate time");
  CheckPositiveTime(t1_time_s, "T1");
  // For example, a 50 ns gate with T1 = 50 us has t / T1 = 1e-3, giving gamma = -expm1(-0.001),
  // about 9.995e-4. An infinite T1 gives zero.
  const double gamma = DecayProbability(gate_time_s, t1_time_s);
  StoreCheckingT1([&] { t1_gamma_.insert_or_assign(qubit, gamma); }, EntryGuard(t1_gamma_, qubit));
}

void NoiseModel::set_t1_2q_from_time(int32_t qubit, double gate_time_s, double t1_time_s) {
  CheckNonnegative(gate_time_s, "2Q T1 gate time");
  CheckPositiveTime(t1_time_s, "T1");
  const double gamma = DecayProbability(gate_time_s, t1_time_s);
  StoreCheckingT1([&] { t1_2q_gamma_.insert_or_assign(qubit, gamma); }, EntryGuard(t1_2q_gamma_, qubit));
}

// --- damping and thermal channels --------------------------------------------

void NoiseModel::set_phase_damping(int32_t qubit, double gamma) {
  CheckProbability(gamma, "Phase-damping probability");
  // The channel is built, with its own validation, before either table is written, so both tables
  // gain an entry for the qubit or neither does.
  Circuits::QuantumChannel channel = PhaseDampingChannel(gamma);
  // The Z-flip probability p with 1 - 2p = sqrt(1 - gamma): a sampled flip
  // shrinks coherences by the same factor as the channel.
  const double flip = (1.0 - std::sqrt(std::max(0.0, 1.0 - gamma))) / 2.0;
  // For example, gamma = 0.36 gives sqrt(0.64) = 0.8 and a flip probability of 0.1, and 1 - 2 *
  // 0.1 is again 0.8.
  phase_damping_channel_.insert_or_assign(qubit, std::move(channel));
  phase_flip_probability_.insert_or_assign(qubit, flip);
}

// The decay is taken over twice the gate time, so gamma = 1 - exp(-2t / T_phi). For example, t = 1
// and T_phi = 10 give gamma of about 0.1813, and sqrt(1 - gamma) = 0.9048 = exp(-0.1). An infinite
// T_phi gives gamma = 0.
void NoiseModel::set_phase_damping_from_time(int32_t qubit, double gate_time_s, double t_phi_s) {
  CheckNonnegative(gate_time_s, "Phase-damping gate time");
  CheckPositiveTime(t_phi_s, "T_phi");
  // sqrt(1 - gamma) = exp(-t / T_phi).
  set_phase_damping(qubit, DecayProbability(2.0 * gate_time_s, t_phi_s));
}

void NoiseModel::set_generalized_amplitude_damping(int32_t qubit, double gamma, double excited_population) {
  // All validation happens inside GeneralizedAmplitudeDampingChannel; if it throws, nothing is
  // stored.
  gad_channel_.insert_or_assign(qubit, GeneralizedAmplitudeDampingChannel(gamma, excited_population));
}

void NoiseModel::set_thermal_relaxation(int32_t qubit, double gate_time_s, double t1_s, double t2_s,
                                        double excited_population) {
  // Building the channel checks the duration, T1, T2 <= 2 * T1 and the population before anything
  // is stored. The raw parameters are kept beside the channel for the over-dephasing query, and
  // both entries are written or restored together.
  Circuits::QuantumChannel channel = ThermalRelaxationChannel(gate_time_s, t1_s, t2_s, excited_population);
  const ThermalParams params{gate_time_s, t1_s, t2_s, excited_population};
  StoreCheckingT1(
      [&] {
        thermal_channel_.insert_or_assign(qubit, std::move(channel));
        thermal_params_.insert_or_assign(qubit, params);
      },
      EntryGuard(thermal_channel_, qubit), EntryGuard(thermal_params_, qubit));
}

void NoiseModel::set_thermal_relaxation_2q(int32_t qubit, double gate_time_s, double t1_s, double t2_s,
                                           double excited_population) {
  // The 2Q check in CheckT1DoubleCounting uses get_t1_2q, which falls back to the 1Q T1 value, so
  // a plain set_t1 entry can also make this setter fail.
  Circuits::QuantumChannel channel = ThermalRelaxationChannel(gate_time_s, t1_s, t2_s, excited_population);
  const ThermalParams params{gate_time_s, t1_s, t2_s, excited_population};
  StoreCheckingT1(
      [&] {
        thermal_2q_channel_.insert_or_assign(qubit, std::move(channel));
        thermal_2q_params_.insert_or_assign(qubit, params);
      },
      EntryGuard(thermal_2q_channel_, qubit), EntryGuard(thermal_2q_params_, qubit));
}

// --- idle, pair and readout noise ------------------------------------------

void NoiseModel::set_idle_noise(int32_t qubit, double t1, double t2, double excited_population, double detuning_hz) {
  // Infinite times pass these checks. For example, T1 = T2 = infinity is accepted, T1 = 100 with
  // T2 = infinity throws, and T1 = 100 with T2 = 250 throws because 250 > 200.
  CheckPositiveTime(t1, "Idle T1");
  CheckPositiveTime(t2, "Idle T2");
  CheckProbability(excited_population, "Idle excited population");
  // A delay turns these values into a thermal-relaxation channel, so they
  // must pass that channel's rule here, infinite T2 with finite T1 included.
  CheckT2WithinTwiceT1(t1, t2);
  if (!std::isfinite(detuning_hz)) throw std::invalid_argument("Idle detuning_hz must be finite");
  // Any finite detuning is accepted, negative values included.
  idle_noise_.insert_or_assign(qubit, IdleNoise{t1, t2, excited_population, detuning_hz});
}

void NoiseModel::set_2q_depolarizing(int32_t q1, int32_t q2, double p) {
  // Unlike set_crosstalk, this setter rejects equal qubits.
  if (q1 == q2) throw std::invalid_argument("Two-qubit depolarizing qubits must be distinct");
  CheckProbability(p, "Two-qubit depolarizing probability");
  StorePair(depolarizing_2q_, q1, q2, p);
}

void NoiseModel::set_crosstalk(int32_t q1, int32_t q2, double strength) {
  if (!std::isfinite(strength)) throw std::invalid_argument("Crosstalk strength must be finite");
  StorePair(crosstalk_strength_, q1, q2, strength);
}

void NoiseModel::set_correlated_phase_flip(int32_t q1, int32_t q2, double probability, double correlation) {
  if (q1 == q2) throw std::invalid_argument("Correlated phase-flip qubits must be distinct");
  // The channel constructor validates probability and correlation before anything is written; one
  // channel is stored under both orders of the pair.
  StorePair(correlated_phase_flip_channel_, q1, q2, CorrelatedPhaseFlipChannel(probability, correlation));
}

void NoiseModel::set_readout_error(int32_t qubit, double p_meas1_prep0, double p_meas0_prep1) {
  CheckProbability(p_meas1_prep0, "P(measure 1 | prepared 0)");
  CheckProbability(p_meas0_prep1, "P(measure 0 | prepared 1)");
  // The first field is P(1 | 0), the second P(0 | 1).
  readout_error_.insert_or_assign(qubit, ReadoutError{p_meas1_prep0, p_meas0_prep1});
}

void NoiseModel::set_readout_error_symmetric(int32_t qubit, double p_error) {
  CheckProbability(p_error, "Readout error probability");
  readout_error_.insert_or_assign(qubit, ReadoutError{p_error, p_error});
}

void NoiseModel::set_all_readout_error(int32_t num_qubits, double p_error) {
  CheckProbability(p_error, "Readout error probability");
  QubitRangeStore(readout_error_, num_qubits).Store([&](int32_t) { return ReadoutError{p_error, p_error}; });
}

// --- correlated dephasing ----------------------------------------------------

void NoiseModel::set_correlated_ar1(int32_t qubit, double phi, double sigma_eta, bool after_1q, bool after_2q,
                                    bool stationary_init) {
  // Non-finite values would spread NaN through every angle the band drives.
  if (!std::isfinite(phi)) throw std::invalid_argument("AR(1) phi must be finite");
  CheckNonnegative(sigma_eta, "AR(1) sigma_eta");
  OUBand band;
  // phi is only required to be finite, so negative values and values of magnitude one or more are
  // stored.
  band.phi = phi;
  band.sigma_eta = sigma_eta;
  const double one_minus_phi2 = 1.0 - phi * phi;
  // For |phi| < 1 this gives sigma_eta / sqrt(1 - phi^2): phi = 0.6 and sigma_eta = 0.4 give 0.4 /
  // 0.8 = 0.5. When 1 - phi^2 is at or below 1e-15, for example phi = 1 or 1.5, it falls back to
  // sigma_eta.
  band.stationary_sigma = one_minus_phi2 > 1e-15 ? sigma_eta / std::sqrt(one_minus_phi2) : sigma_eta;
  // With gate_time fixed at 1, theta = -ln(phi) makes phi = exp(-theta * gate_time) hold as in
  // MakeOUParams: phi = 0.6 gives theta of about 0.511. Outside (0, 1) theta is set to 1.
  band.theta = (phi > 0.0 && phi < 1.0) ? -std::log(phi) : 1.0;
  band.gate_time = 1.0;
  band.stationary_init = stationary_init;
  band.after_1q = after_1q;
  band.after_2q = after_2q;
  // Replaces the qubit's whole band list with this single band.
  correlated_bands_.insert_or_assign(qubit, std::vector<OUBand>{band});
}

void NoiseModel::set_correlated_ou(int32_t qubit, double sigma, double alpha, double gate_time, bool after_1q,
                                   bool after_2q, bool stationary_init) {
  // Replaces any earlier bands for the qubit; add_correlated_ou_band appends instead.
  const OUBand band = MakeOUParams(sigma, alpha, gate_time, stationary_init, after_1q, after_2q);
  correlated_bands_.insert_or_assign(qubit, std::vector<OUBand>{band});
}

void NoiseModel::add_correlated_ou_band(int32_t qubit, double sigma, double alpha, double gate_time, bool after_1q,
                                        bool after_2q, bool stationary_init) {
  const OUBand band = MakeOUParams(sigma, alpha, gate_time, stationary_init, after_1q, after_2q);
  // operator[] creates an empty list for a new qubit, so the first call gives a one-band list.
  correlated_bands_[qubit].push_back(band);
}

void NoiseModel::set_multi_correlated_ou(int32_t qubit, const std::vector<std::pair<double, double>>& bands,
                                         double gate_time, bool after_1q, bool after_2q, bool stationary_init) {
  std::vector<OUBand> list;
  list.reserve(bands.size());
  // An invalid pair throws here, before the qubit's old list is replaced. An empty bands vector
  // stores an empty list.
  for (const auto& [sigma, alpha] : bands)
    list.push_back(MakeOUParams(sigma, alpha, gate_time, stationary_init, after_1q, after_2q));
  correlated_bands_.insert_or_assign(qubit, std::move(list));
}

void NoiseModel::set_all_multi_correlated_ou(int32_t num_qubits, const std::vector<std::pair<double, double>>& bands,
                                             double gate_time, bool after_1q, bool after_2q, bool stationary_init) {
  // Unlike the other all-qubits setters, which store nothing for a count of zero or less, this one
  // rejects such counts.
  if (num_qubits < 1) throw std::invalid_argument("Correlated-noise qubit count must be positive");
  // The count and memory checks run before the bands are validated. The list is built once and
  // copied to each qubit.
  QubitRangeStore store(correlated_bands_, num_qubits);
  std::vector<OUBand> list;
  list.reserve(bands.size());
  for (const auto& [sigma, alpha] : bands)
    list.push_back(MakeOUParams(sigma, alpha, gate_time, stationary_init, after_1q, after_2q));
  store.Store([&](int32_t) { return list; });
}

void NoiseModel::set_all_correlated_ou(int32_t num_qubits, double sigma, double alpha, double gate_time, bool after_1q,
                                       bool after_2q, bool stationary_init) {
  // MakeOUParams runs inside make, so invalid parameters throw on qubit 0 with nothing stored.
  QubitRangeStore(correlated_bands_, num_qubits).Store([&](int32_t) {
    return std::vector<OUBand>{MakeOUParams(sigma, alpha, gate_time, stationary_init, after_1q, after_2q)};
  });
}

// For example, power = 2 * pi over 2 qubits with alpha = 1 and gate_time = 1 gives sigma =
// sqrt(2pi / 2pi) = 1. Every qubit is set to start from its stationary distribution.
void NoiseModel::set_all_correlated_from_power(int32_t num_qubits, double power, double alpha, double gate_time,
                                               bool after_1q, bool after_2q) {
  if (num_qubits < 1) throw std::invalid_argument("Correlated-noise qubit count must be positive");
  CheckQubitCount(num_qubits);
  if (!std::isfinite(power) || power < 0.0)
    throw std::invalid_argument("Total noise power must be finite and nonnegative");
  if (!std::isfinite(alpha) || alpha <= 0.0)
    throw std::invalid_argument("OU correlation time (alpha) must be finite and positive");
  if (!std::isfinite(gate_time) || gate_time <= 0.0)
    throw std::invalid_argument("OU gate time must be finite and positive");
  // P_tot = N * sigma^2 * pi * alpha * gate_time.
  const double sigma = std::sqrt(power / (static_cast<double>(num_qubits) * std::numbers::pi * alpha * gate_time));
  set_all_correlated_ou(num_qubits, sigma, alpha, gate_time, after_1q, after_2q, true);
}

void NoiseModel::set_1_over_f_noise(int32_t qubit, double total_power, double f_min, double f_max, int32_t num_bands,
                                    double gate_time, bool after_1q, bool after_2q, bool stationary_init) {
  if (num_bands < 1) throw std::invalid_argument("Number of bands must be positive");
  if (!std::isfinite(total_power) || total_power < 0.0)
    throw std::invalid_argument("Total power must be finite and nonnegative");
  if (!std::isfinite(f_min) || f_min <= 0.0) throw std::invalid_argument("f_min must be finite and positive");
  if (!std::isfinite(f_max) || f_max <= f_min) throw std::invalid_argument("f_max must be greater than f_min");
  if (!std::isfinite(gate_time) || gate_time <= 0.0)
    throw std::invalid_argument("gate_time must be finite and positive");
  // Log-spaced bands with both ends included; each carries an equal share of
  // the power, so together they approximate a 1/f spectrum.
  std::vector<std::pair<double, double>> bands;
  bands.reserve(static_cast<size_t>(num_bands));
  // Frequencies are f_min * (f_max / f_min)^(i / (n - 1)): n = 3, f_min = 1 and f_max = 100 give
  // 1, 10 and 100. With n = 1 the single band sits at the geometric mean, here 10.
  for (int32_t i = 0; i < num_bands; ++i) {
    const double f = num_bands == 1 ? std::sqrt(f_min * f_max)
                                    : f_min * std::pow(f_max / f_min, static_cast<double>(i) / (num_bands - 1));
    // This alpha makes MakeOUParams' theta = 1 / (alpha * gate_time) equal 2 * pi * f.
    const double alpha = 1.0 / (2.0 * std::numbers::pi * f * gate_time);
    // Solves sigma^2 * pi * alpha * gate_time = total_power / n, the same power relation as
    // set_all_correlated_from_power.
    const double sigma = std::sqrt((total_power / num_bands) / (std::numbers::pi * alpha * gate_time));
    bands.emplace_back(sigma, alpha);
  }
  // Replaces any bands the qubit had before.
  set_multi_correlated_ou(qubit, bands, gate_time, after_1q, after_2q, stationary_init);
}

// --- custom channels ---------------------------------------------------------

void NoiseModel::set_kraus_channel(const std::vector<uint64_t>& targets,
                                   std::vector<Circuits::QuantumChannel::Matrix> kraus) {
  if (targets.empty() || targets.size() > 2)
    throw std::invalid_argument("NoiseModel Kraus channels support one or two targets");
  if (targets.size() == 2 && targets[0] == targets[1])
    throw std::invalid_argument("NoiseModel Kraus-channel targets must be distinct");
  // The channel constructor validates the operators and derives num_qubits from their size; the
  // result must match the number of targets.
  Circuits::QuantumChannel channel(std::move(kraus));
  if (channel.num_qubits != targets.size())
    throw std::invalid_argument("Kraus dimensions do not match the configured targets");
  // Targets are compared in order, so {1, 0} and {0, 1} are separate entries. Same targets replace
  // the old channel in place; new ones are appended.
  for (KrausChannelEntry& entry : kraus_channels_) {
    if (entry.targets == targets) {
      entry.channel = std::move(channel);
      return;
    }
  }
  kraus_channels_.push_back(KrausChannelEntry{targets, std::move(channel)});
}

// --- queries -----------------------------------------------------------------

bool NoiseModel::has_any() const {
  // Counts stored entries, not their values, so a setting of zero probability still makes this
  // true.
  return !pauli_noise_.empty() || !coherent_angles_.empty() || !t1_gamma_.empty() || !t1_2q_gamma_.empty() ||
         !crosstalk_strength_.empty() || !readout_error_.empty() || !depolarizing_2q_.empty() ||
         !gate_1q_pauli_.empty() || !gate_2q_pauli_.empty() || !correlated_bands_.empty() || !idle_noise_.empty() ||
         !phase_damping_channel_.empty() || !phase_flip_probability_.empty() || !gad_channel_.empty() ||
         !thermal_channel_.empty() || !thermal_2q_channel_.empty() || !thermal_params_.empty() ||
         !thermal_2q_params_.empty() || !correlated_phase_flip_channel_.empty() || !kraus_channels_.empty();
}

bool NoiseModel::has_additional_quantum_channels() const {
  // True when any generalized amplitude damping, correlated phase-flip or custom Kraus channel is
  // set.
  return !gad_channel_.empty() || !correlated_phase_flip_channel_.empty() || !kraus_channels_.empty();
}

// Idle-noise entries are scanned as well, because a delay turns them into a thermal channel with
// the same T1 and T2.
bool NoiseModel::has_thermal_in_sampled_overdephasing_regime() const {
  for (const auto& [qubit, p] : thermal_params_)
    if (Overdephases(p.t1_s, p.t2_s)) return true;
  for (const auto& [qubit, p] : thermal_2q_params_)
    if (Overdephases(p.t1_s, p.t2_s)) return true;
  for (const auto& [qubit, idle] : idle_noise_)
    if (Overdephases(idle.t1, idle.t2)) return true;
  return false;
}

bool NoiseModel::requires_exact_quantum_channels() const {
  return has_additional_quantum_channels() || has_thermal_in_sampled_overdephasing_regime();
}

// Falls back to the 1Q T1 value, then to zero when the qubit has neither.
double NoiseModel::get_t1_2q(int32_t qubit) const {
  if (auto it = t1_2q_gamma_.find(qubit); it != t1_2q_gamma_.end()) return it->second;
  if (auto it = t1_gamma_.find(qubit); it != t1_gamma_.end()) return it->second;
  return 0.0;
}

// The 1Q path has no fallback: zero when set_t1 never covered the qubit.
double NoiseModel::get_t1_for_gate(int32_t qubit, bool is_2q) const {
  if (is_2q) return get_t1_2q(qubit);
  auto it = t1_gamma_.find(qubit);
  return it != t1_gamma_.end() ? it->second : 0.0;
}

// Pairs are stored under both orders, so the argument order does not matter; a missing pair gives
// zero.
double NoiseModel::get_2q_depolarizing(int32_t q1, int32_t q2) const {
  auto outer = depolarizing_2q_.find(q1);
  if (outer == depolarizing_2q_.end()) return 0.0;
  auto inner = outer->second.find(q2);
  return inner != outer->second.end() ? inner->second : 0.0;
}

// Returns a pointer into the model's own pair table, or nullptr when the pair has no entry.
const Circuits::QuantumChannel* NoiseModel::get_correlated_phase_flip(int32_t q1, int32_t q2) const {
  auto outer = correlated_phase_flip_channel_.find(q1);
  if (outer == correlated_phase_flip_channel_.end()) return nullptr;
  auto inner = outer->second.find(q2);
  return inner != outer->second.end() ? &inner->second : nullptr;
}

// A 2Q lookup without a 2Q entry falls back to the 1Q thermal channel.
const Circuits::QuantumChannel* NoiseModel::get_thermal_relaxation(int32_t qubit, bool is_2q) const {
  if (is_2q) {
    if (auto it = thermal_2q_channel_.find(qubit); it != thermal_2q_channel_.end()) return &it->second;
  }
  auto it = thermal_channel_.find(qubit);
  return it != thermal_channel_.end() ? &it->second : nullptr;
}

// Character i refers to qubit i. A Pauli P on a noisy qubit is unchanged by its own error and by
// identity and flips sign under the other two errors, giving 1 - 2 * (sum of the others). For
// example, depolarizing p = 0.3 on qubits 0 and 1 with "XZ" gives 0.6 * 0.6 = 0.36. I, lower-case
// i and any other character contribute 1.
double NoiseModel::compute_damping(const std::string& pauli_string) const {
  double factor = 1.0;
  // Caps the index at INT32_MAX + 1 so the cast to int32_t below never overflows; no qubit key can
  // lie beyond that.
  const size_t limit = std::min(pauli_string.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1);
  for (size_t i = 0; i < limit; ++i) {
    auto it = pauli_noise_.find(static_cast<int32_t>(i));
    if (it == pauli_noise_.end()) continue;
    const PauliProbabilities& p = it->second;
    switch (std::toupper(static_cast<unsigned char>(pauli_string[i]))) {
      case 'X':
        factor *= 1.0 - 2.0 * (p.py + p.pz);
        break;
      case 'Y':
        factor *= 1.0 - 2.0 * (p.px + p.pz);
        break;
      case 'Z':
        factor *= 1.0 - 2.0 * (p.px + p.py);
        break;
      default:
        break;
    }
  }
  return factor;
}

// True only when every table except pauli_noise_ and readout_error_ is empty, so compute_damping
// sees every noise source present.
bool NoiseModel::compute_damping_covers_model() const {
  return coherent_angles_.empty() && t1_gamma_.empty() && t1_2q_gamma_.empty() && crosstalk_strength_.empty() &&
         depolarizing_2q_.empty() && gate_1q_pauli_.empty() && gate_2q_pauli_.empty() && correlated_bands_.empty() &&
         idle_noise_.empty() && phase_damping_channel_.empty() && phase_flip_probability_.empty() &&
         gad_channel_.empty() && thermal_channel_.empty() && thermal_2q_channel_.empty() && thermal_params_.empty() &&
         thermal_2q_params_.empty() && correlated_phase_flip_channel_.empty() && kraus_channels_.empty();
}

// The std::set visits qubits in ascending order, so the error names the lowest conflicting qubit.
void NoiseModel::CheckT1DoubleCounting() const {
  std::set<int32_t> qubits;
  for (const auto& entry : t1_gamma_) qubits.insert(entry.first);
  for (const auto& entry : t1_2q_gamma_) qubits.insert(entry.first);
  for (const auto& entry : thermal_channel_) qubits.insert(entry.first);
  for (const auto& entry : thermal_2q_channel_) qubits.insert(entry.first);
  for (int32_t qubit : qubits) {
    auto t1 = t1_gamma_.find(qubit);
    // A conflict on 1Q gates needs a nonzero set_t1 value and a 1Q thermal channel on the same
    // qubit.
    if (t1 != t1_gamma_.end() && t1->second != 0.0 && thermal_channel_.count(qubit))
      throw std::invalid_argument("set_t1 and set_thermal_relaxation both apply after 1-qubit gates on qubit " +
                                  std::to_string(qubit) +
                                  "; they would double-count T1. Use set_thermal_relaxation only.");
    // Both lookups fall back to the 1Q entries. For example, set_t1_2q(q, 0.01) followed by
    // set_thermal_relaxation(q, ...) throws here, because the 2Q thermal lookup finds the 1Q
    // channel.
    if (get_t1_2q(qubit) != 0.0 && get_thermal_relaxation(qubit, true))
      throw std::invalid_argument("T1 and thermal relaxation both apply after 2-qubit gates on qubit " +
                                  std::to_string(qubit) +
                                  "; they would double-count T1. Use set_thermal_relaxation / "
                                  "set_thermal_relaxation_2q only.");
  }
}

}  // namespace noise
