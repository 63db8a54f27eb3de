#include "simulators/private/individual_simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "simulators/private/simulator_factory.h"
#include "utils/memory_headroom.h"
#include "utils/split_mix.h"
#include "vrel/allocation_error.h"

namespace Simulators::Private {

namespace {

// Joined states up to this many amplitudes are built on the calling thread;
// each thread of a larger join gets at least this much work.
constexpr uint64_t kParallelJoinAmplitudes = 8192;

const IState::ConfigurationMap& EmptyMap() {
  static const IState::ConfigurationMap empty;
  return empty;
}

constexpr long double kAmplitudeBytes = sizeof(std::complex<double>);

// Bytes of 2^k amplitudes (long double holds 2^k exactly far beyond any
// register that could be asked for).
long double AmplitudeBytes(uint64_t num_qubits) {
  return std::ldexp(kAmplitudeBytes, static_cast<int>(std::min<uint64_t>(num_qubits, 16000)));
}

std::string JoinShortage(uint64_t num_qubits, long double bytes) {
  return "Not enough memory to join parts of the composite into a state vector of " + std::to_string(num_qubits) +
         " qubits: the join needs " + Vrel::AllocationError::FormatBytes(bytes) + " bytes more";
}

// The 2^k amplitudes of a simulator's register in its own (local) order.
Eigen::VectorXcd ReadAmplitudes(ISimulator& simulator) {
  const Eigen::Index size = Eigen::Index{1} << simulator.GetNumberOfQubits();
  Eigen::VectorXcd amplitudes(size);
  for (Eigen::Index i = 0; i < size; ++i) amplitudes(i) = simulator.AmplitudeRaw(static_cast<uint64_t>(i));
  return amplitudes;
}

}  // namespace

IndividualSimulator::IndividualSimulator(SimulatorType type)
    : simulator_(SimulatorFactory::CreateUnique(type, SimulationType::Statevector)) {
  if (!simulator_) throw std::runtime_error("CompositeSimulator: the part simulator could not be created");
}

int IndividualSimulator::HardwareThreads() {
  // Asked once per process: the standard library reads it from a file of the
  // system on every call, and parts are made by the thousand.
  static const int threads = [] {
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware != 0) return static_cast<int>(hardware);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 0 ? static_cast<int>(processors) : 1;
  }();
  return threads;
}

// ------------------------------------------------------ index translation

uint64_t IndividualSimulator::ToLocalIndex(uint64_t global_index) const {
  uint64_t local = 0;
  for (const auto& [g, l] : qubit_map_)
    if (g < 64 && ((global_index >> g) & 1u)) local |= uint64_t{1} << l;
  return local;
}

uint64_t IndividualSimulator::ToGlobalOutcome(uint64_t local_outcome) const {
  uint64_t global = 0;
  for (const auto& [g, l] : qubit_map_)
    if (g < 64 && l < 64 && ((local_outcome >> l) & 1u)) global |= uint64_t{1} << g;
  return global;
}

IState::QubitList IndividualSimulator::ToLocalQubits(const QubitList& qubits) const {
  QubitList local;
  local.reserve(qubits.size());
  for (Types::qubit_t q : qubits) {
    auto it = qubit_map_.find(q);
    if (it != qubit_map_.end()) local.push_back(it->second);
  }
  return local;
}

std::vector<bool> IndividualSimulator::ToGlobalBits(const std::vector<bool>& local) const {
  uint64_t largest = 0;
  for (const auto& [g, l] : qubit_map_) largest = std::max(largest, g);
  std::vector<bool> global(qubit_map_.empty() ? 0 : largest + 1);
  for (const auto& [g, l] : qubit_map_)
    if (l < local.size()) global[g] = local[l];
  return global;
}

// ------------------------------------------------- joining and splitting

void IndividualSimulator::Join(uint64_t my_id, IndividualSimulator& other, std::vector<uint64_t>& qubit_to_part,
                               bool multithreading, IndividualSimulator* into) {
  const uint64_t k_this = GetNumberOfQubits();
  if (into == nullptr) into = this;
  into->snapshot_ = Snapshot::kNone;
  if (IsZendraBased()) {
    const uint64_t k_other = other.GetNumberOfQubits();
    // What the join adds to the two parts' states: first the joined state
    // and a copy of each factor; then, once the copies are gone, the
    // simulator's re-initialisation releases this part's state and makes a
    // register of the joined size before it takes the joined amplitudes.
    // Refused before anything is allocated when the process cannot get that
    // much: a register of entangled qubits grows by doubling, and the join
    // that cannot be held would otherwise fail only after filling the memory.
    const long double joined_bytes = AmplitudeBytes(k_this + k_other);
    const long double needed = std::max(joined_bytes + AmplitudeBytes(k_this) + AmplitudeBytes(k_other),
                                        2 * joined_bytes - AmplitudeBytes(k_this));
    const uint64_t headroom = Utils::MemoryHeadroomBytes();
    if (k_this + k_other >= 63 || needed > static_cast<long double>(headroom))
      throw Vrel::AllocationError(JoinShortage(k_this + k_other, needed) + ", and " +
                                  Vrel::AllocationError::FormatBytes(headroom) + " bytes are left to this process");
    Eigen::VectorXcd mine, theirs, joined;
    try {
      // Each factor is read once; the product then needs no further calls
      // into either simulator, so the loop can run on many threads.
      mine = ReadAmplitudes(*simulator_);
      theirs = ReadAmplitudes(*other.simulator_);
      joined.resize(mine.size() * theirs.size());
    } catch (const std::bad_alloc&) {
      throw Vrel::AllocationError(JoinShortage(k_this + k_other, needed));
    }
    const Eigen::Index low = mine.size();
    const Eigen::Index high = theirs.size();
    const uint64_t size = static_cast<uint64_t>(joined.size());
    const bool parallel = multithreading && size > kParallelJoinAmplitudes;
    const int threads =
        parallel ? static_cast<int>(std::min<uint64_t>(thread_count_, size / kParallelJoinAmplitudes)) : 1;
#pragma omp parallel for schedule(static) num_threads(threads) if (parallel && threads > 1)
    for (Eigen::Index i = 0; i < high; ++i) {
      const std::complex<double> factor = theirs(i);
      for (Eigen::Index j = 0; j < low; ++j) joined(i * low + j) = mine(j) * factor;
    }
    Eigen::VectorXcd().swap(mine);
    Eigen::VectorXcd().swap(theirs);
    into->simulator_->InitializeState(k_this + k_other, std::move(joined));
  }
  if (into != this) {
    into->qubit_map_ = qubit_map_;
    into->saved_amplitudes_.clear();
    into->sampler_.reset();
  }
  for (const auto& [g, l] : other.qubit_map_) {
    into->qubit_map_[g] = k_this + l;
    qubit_to_part[g] = my_id;
  }
}

std::unique_ptr<IndividualSimulator> IndividualSimulator::SplitOff(uint64_t q, bool outcome, bool multithreading) {
  const uint64_t c = LocalQubit(q);
  const uint64_t k = GetNumberOfQubits();

  std::unique_ptr<IndividualSimulator> part(new IndividualSimulator(GetType()));
  part->AllocateQubits(1);
  part->MapQubit(q, 0);
  part->SetMultithreading(multithreading);
  for (const auto& [key, value] : GetConfigurationMap())
    if (key != "seed") part->Configure(key.c_str(), value.c_str());
  part->Initialize();
  if (outcome) part->ApplyX(q);

  if (IsZendraBased()) {
    snapshot_ = Snapshot::kNone;
    simulator_->InitializeState(k - 1, BranchAmplitudes(c, outcome));
  }
  qubit_map_.erase(q);
  for (auto& [g, l] : qubit_map_)
    if (l > c) --l;
  return part;
}

Eigen::VectorXcd IndividualSimulator::BranchAmplitudes(uint64_t c, bool outcome) {
  // Amplitude i of the rest is the amplitude of i with the outcome bit put
  // back at position c. The branch is taken as it is: the caller splits a
  // qubit only after a measurement or reset left it in that basis state.
  const uint64_t k = GetNumberOfQubits();
  const uint64_t below = (uint64_t{1} << c) - 1;
  const Eigen::Index size = Eigen::Index{1} << (k - 1);
  Eigen::VectorXcd rest;
  try {
    rest.resize(size);
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError("the rest of a composite part after a measurement", k - 1, AmplitudeBytes(k - 1));
  }
  for (Eigen::Index i = 0; i < size; ++i) {
    const uint64_t index = static_cast<uint64_t>(i);
    const uint64_t full = (index & below) | (static_cast<uint64_t>(outcome) << c) | ((index & ~below) << 1);
    rest(i) = simulator_->AmplitudeRaw(full);
  }
  return rest;
}

// ------------------------------------------------------ reuse between shots

void IndividualSimulator::TakeSnapshot(Snapshot kind) {
  simulator_->SaveState();
  snapshot_ = kind;
}

void IndividualSimulator::ResumeSnapshot(IndividualSimulator& saved_part) {
  simulator_->RestoreState();
  qubit_map_ = saved_part.qubit_map_;
  saved_amplitudes_ = saved_part.saved_amplitudes_;
  sampler_.reset();
  saved_part.ApplyPendingSeed();
  pending_rng_seed_ = saved_part.rng_();
}

void IndividualSimulator::ApplyPendingSeed() {
  if (!pending_rng_seed_) return;
  rng_.seed(*pending_rng_seed_);
  pending_rng_seed_.reset();
}

void IndividualSimulator::BecomePart(const QubitMap& map, uint64_t k, Eigen::VectorXcd&& amplitudes) {
  snapshot_ = Snapshot::kNone;
  simulator_->InitializeState(k, std::move(amplitudes));
  qubit_map_ = map;
  saved_amplitudes_.clear();
  sampler_.reset();
}

void IndividualSimulator::PrepareQubit(uint64_t local, std::complex<double> a0, std::complex<double> a1) {
  if (a1 == 0.0 && a0 == 1.0) return;
  if (a0 == 0.0 && a1 == 1.0) {
    simulator_->ApplyX(local);
    return;
  }
  // Unitary for a normalised (a0, a1); its first column is the state, so
  // applied to |0> it gives (a0, a1) up to the rounding of the kernel.
  Matrix u(2, 2);
  u << a0, -std::conj(a1), a1, std::conj(a0);
  simulator_->ApplyGenericOneQubitGate(local, u);
}

void IndividualSimulator::BecomeOneQubitPart(uint64_t q, std::complex<double> a0, std::complex<double> a1) {
  simulator_->RestoreState();
  qubit_map_.clear();
  qubit_map_[q] = 0;
  saved_amplitudes_.clear();
  sampler_.reset();
  PrepareQubit(0, a0, a1);
}

void IndividualSimulator::BecomeProductPart(uint64_t qa, std::complex<double> a0, std::complex<double> a1, uint64_t qb,
                                            std::complex<double> b0, std::complex<double> b1) {
  simulator_->RestoreState();
  qubit_map_.clear();
  qubit_map_[qa] = 0;
  qubit_map_[qb] = 1;
  saved_amplitudes_.clear();
  sampler_.reset();
  PrepareQubit(0, a0, a1);
  PrepareQubit(1, b0, b1);
}

// ------------------------------------------------------------ sampling

void IndividualSimulator::PrepareSampler() {
  sampler_.reset();
  if (!IsZendraBased()) return;
  try {
    sampler_ = std::make_unique<Vrel::AliasSampler<uint64_t>>(ReadAmplitudes(*simulator_));
  } catch (const std::bad_alloc&) {
    // The amplitudes' copy and the table over them.
    throw Vrel::AllocationError("the sampling table of a composite part", GetNumberOfQubits(),
                                2 * AmplitudeBytes(GetNumberOfQubits()));
  }
}

uint64_t IndividualSimulator::SampleLocal() {
  if (!sampler_) return 0;
  ApplyPendingSeed();
  return sampler_->Sample(1.0 - uniform_(rng_));
}

std::unique_ptr<IndividualSimulator> IndividualSimulator::ClonePart() {
  std::unique_ptr<IndividualSimulator> copy(new IndividualSimulator());
  copy->qubit_map_ = qubit_map_;
  copy->saved_amplitudes_ = saved_amplitudes_;
  copy->simulator_ = simulator_->Clone();
  ApplyPendingSeed();
  copy->rng_.seed(rng_());
  return copy;
}

// --------------------------------------------------------- the interface

void IndividualSimulator::Configure(const char* key, const char* value) {
  // A new method replaces the engine and whatever it saved.
  if (key != nullptr && std::string(key) == "method") snapshot_ = Snapshot::kNone;
  simulator_->Configure(key, value);
  // The part's own draws follow a seed as well, on a stream of their own.
  // Seeded when it first draws: most parts never sample, and a seeded run
  // reseeds every part it restores or splits.
  if (key != nullptr && value != nullptr && std::string(key) == "seed")
    pending_rng_seed_ = Utils::SplitMix64(std::stoull(value), 0);
}

void IndividualSimulator::SetSeed(uint64_t seed) {
  simulator_->SetSeed(seed);
  pending_rng_seed_ = Utils::SplitMix64(seed, 0);
}

std::string IndividualSimulator::GetConfiguration(const char* key) const {
  return simulator_ ? simulator_->GetConfiguration(key) : std::string();
}

const IState::ConfigurationMap& IndividualSimulator::GetConfigurationMap() const {
  return simulator_ ? simulator_->GetConfigurationMap() : EmptyMap();
}

std::vector<double> IndividualSimulator::Probabilities(const std::vector<uint64_t>& basis_indices) {
  std::vector<uint64_t> local;
  local.reserve(basis_indices.size());
  for (uint64_t index : basis_indices) local.push_back(ToLocalIndex(index));
  return simulator_->Probabilities(local);
}

void IndividualSimulator::SaveState() {
  if (!simulator_) return;
  const uint64_t size = uint64_t{1} << simulator_->GetNumberOfQubits();
  ComplexVector amplitudes(size);
  for (uint64_t i = 0; i < size; ++i) amplitudes[i] = simulator_->Amplitude(i);
  saved_amplitudes_ = std::move(amplitudes);
}

void IndividualSimulator::RestoreState() {
  if (!simulator_ || saved_amplitudes_.empty()) return;
  snapshot_ = Snapshot::kNone;
  const size_t k = simulator_->GetNumberOfQubits();
  simulator_->Clear();
  simulator_->InitializeState(k, saved_amplitudes_);
}

void IndividualSimulator::SetMultithreading(bool enable) {
  if (simulator_) simulator_->SetMultithreading(enable);
  thread_count_ = enable ? HardwareThreads() : 1;
}

}  // namespace Simulators::Private
