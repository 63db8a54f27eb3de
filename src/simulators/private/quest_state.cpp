#include "simulators/private/quest_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "quest_wrapper/quest_wrapper_limits.h"
#include "simulators/private/outcome_bits.h"
#include "simulators/private/seed_text.h"
#include "utils/entropy.h"
#include "utils/memory_headroom.h"
#include "utils/random.h"
#include "utils/split_mix.h"
#include "vrel/alias_sampler.h"
#include "vrel/allocation_error.h"
#include "vrel/pauli_string.h"

namespace Simulators::Private {

namespace {

// 2^n, for the registers the wrapper can hold (n < 64).
uint64_t Dimension(size_t num_qubits) { return num_qubits < 64 ? uint64_t{1} << num_qubits : 0; }

int32_t WrapperQubit(Types::qubit_t qubit) { return static_cast<int32_t>(qubit); }

// Bytes of a wrapper state of n qubits. Counted in double precision whatever
// the library exchanges: the stand-in keeps doubles in every build, and a
// check that counts too much only refuses a register at the edge of memory.
long double StateBytes(size_t num_qubits) {
  return std::ldexp(static_cast<long double>(sizeof(std::complex<double>)),
                    static_cast<int>(std::min<size_t>(num_qubits, 16000)));
}

}  // namespace

QuestState::QuestState() : rng_(Utils::FreshSeed()) {}

QuestState::~QuestState() {
  // The wrapper simulators are ours alone; leaving them would leak their
  // state vectors inside the library for the rest of the process.
  if (!library_ || !library_->IsInitialized()) return;
  try {
    DestroyWrapperState(simulator_id_, handle_);
    DestroyWrapperState(saved_id_, saved_handle_);
  } catch (...) {
    // A library without DestroySimulator cannot release them; nothing else
    // can be done in a destructor.
  }
}

// ---------------------------------------------------------------- helpers

const QuestLibSim& QuestState::Library(const char* phrase) const {
  if (!library_) throw std::runtime_error(std::string("QuestLibSim: Unable to ") + phrase);
  return *library_;
}

QuestState::Handle QuestState::RequireHandle(const char* operation) const {
  if (handle_ == nullptr)
    throw std::runtime_error(std::string(operation) + ": the statevector state is not initialized");
  return handle_;
}

void QuestState::CheckQubits(const QubitList& qubits) const {
  for (Types::qubit_t qubit : qubits)
    if (qubit >= num_qubits_) throw std::out_of_range("Qubit index is outside the register");
}

void QuestState::CheckGate(std::initializer_list<Types::qubit_t> qubits, std::initializer_list<double> angles) const {
  for (auto it = qubits.begin(); it != qubits.end(); ++it) {
    if (*it >= num_qubits_) throw std::out_of_range("Qubit index is outside the register");
    for (auto jt = qubits.begin(); jt != it; ++jt)
      if (*jt == *it) throw std::invalid_argument("Gate qubits must be distinct");
  }
  for (double angle : angles)
    if (!std::isfinite(angle)) throw std::invalid_argument("Gate parameters must be finite");
}

void QuestState::CheckHeadroom(const char* what, long double bytes) const {
  if (bytes > static_cast<long double>(Utils::MemoryHeadroomBytes()))
    throw Vrel::AllocationError(what, num_qubits_, bytes);
}

std::vector<std::complex<double>> QuestState::ReadAmplitudes(const char* operation) {
  const QuestLibSim& library = Library("get amplitudes");
  const Handle handle = RequireHandle(operation);
  const long double bytes = StateBytes(num_qubits_);
  CheckHeadroom("a copy of the amplitudes of a QuEST state vector", bytes);
  std::vector<std::complex<double>> amplitudes;
  try {
    amplitudes.resize(Dimension(num_qubits_));
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError("a copy of the amplitudes of a QuEST state vector", num_qubits_, bytes);
  }
  if (!library.GetAmplitudes(handle, amplitudes))
    throw std::runtime_error(std::string(operation) + ": the QuEST library failed to hand out the amplitudes");
  return amplitudes;
}

std::pair<int32_t, QuestState::Handle> QuestState::CloneWrapperState(Handle source, const char* operation) const {
  const QuestLibSim& library = Library("clone simulator");
  CheckHeadroom("a copy of a QuEST state vector", StateBytes(num_qubits_));
  const int32_t id = library.CloneSimulator(source);
  const Handle handle = library.GetSimulator(id);
  if (handle == nullptr) throw std::runtime_error(std::string(operation) + ": Failed to copy the statevector state.");
  return {id, handle};
}

void QuestState::DestroyWrapperState(int32_t& id, Handle& handle) {
  if (handle == nullptr || !library_) return;
  library_->DestroySimulator(id);
  handle = nullptr;
  id = 0;
}

// -------------------------------------------------------------- lifecycle

void QuestState::Initialize() {
  if (!library_) {
    auto library = GetQuestLibrary();
    if (library && library->IsInitialized()) library_ = std::move(library);
  }
  if (num_qubits_ == 0 || !library_ || !library_->IsInitialized()) return;
  const std::string failure = "QuestState::Initialize: Failed to create and initialize the statevector state";
  // The wrapper reports a register it cannot make only as an empty handle,
  // for its size limit and for memory alike, and it allocates the whole
  // state at once: both are checked here first, so that the message can say
  // which, and a register the process cannot hold is never attempted. (This
  // also keeps a count the 32-bit argument cannot carry from reaching it.)
  if (num_qubits_ > static_cast<size_t>(QuestWrapper::kMaxQubits))
    throw std::runtime_error(failure + ": the QuEST library holds at most " + std::to_string(QuestWrapper::kMaxQubits) +
                             " qubits, and " + std::to_string(num_qubits_) + " were asked for.");
  CheckHeadroom("a QuEST state vector", StateBytes(num_qubits_));
  // The state this call replaces is released first (a repeated Initialize
  // would otherwise leave it in the library).
  DestroyWrapperState(simulator_id_, handle_);
  simulator_id_ = library_->CreateSimulator(static_cast<int32_t>(num_qubits_));
  handle_ = library_->GetSimulator(simulator_id_);
  if (handle_ == nullptr)
    throw std::runtime_error(failure + " of " + std::to_string(num_qubits_) + " qubits (" +
                             Vrel::AllocationError::FormatBytes(StateBytes(num_qubits_)) + " bytes).");
}

void QuestState::InitializeState(size_t, Amplitudes&&) {
  throw std::runtime_error("QuestState::InitializeState: Not supported for Quest simulator.");
}

void QuestState::InitializeState(size_t, const ComplexVector&) {
  throw std::runtime_error("QuestState::InitializeState: Not supported for Quest simulator.");
}

void QuestState::Reset() {
  if (handle_ == nullptr || !library_) return;
  library_->DestroySimulator(simulator_id_);
  handle_ = nullptr;
  simulator_id_ = library_->CreateSimulator(static_cast<int32_t>(num_qubits_));
  handle_ = library_->GetSimulator(simulator_id_);
  if (handle_ == nullptr) throw std::runtime_error("QuestState::Reset: Failed to create the statevector state.");
}

void QuestState::Configure(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) throw std::invalid_argument("Configuration key and value must not be null");
  if (std::string(key) != "seed") return;
  const uint64_t seed = ParseSeedText(value);
  settings_.Set(key, value);
  rng_.seed(seed);
  clone_counter_ = 0;
}

std::string QuestState::GetConfiguration(const char* key) const {
  if (key == nullptr) return {};
  if (std::string(key) == "method") return "statevector";
  return settings_.Get(key);
}

size_t QuestState::AllocateQubits(size_t count) {
  // A state moved aside by SaveStateByMove still has the old size and comes
  // back with RestoreStateByMove, so the count stays while it exists.
  if (handle_ != nullptr || saved_handle_ != nullptr) return 0;
  const size_t first = num_qubits_;
  num_qubits_ += count;
  return first;
}

void QuestState::Clear() {
  DestroyWrapperState(simulator_id_, handle_);
  DestroyWrapperState(saved_id_, saved_handle_);
  num_qubits_ = 0;
}

// ------------------------------------------------------------ measurement

std::vector<bool> QuestState::MeasureQubits(const QubitList& qubits, const char* operation) {
  const QuestLibSim& library = Library("measure qubits");
  CheckQubits(qubits);
  const Handle handle = RequireHandle(operation);
  // One qubit at a time, each with a draw of the adapter's own generator:
  // the wrapper's generator is seeded from the random device, so a seeded
  // run that let the wrapper draw would not repeat. A qubit listed again
  // has already collapsed and repeats its outcome.
  std::unordered_map<Types::qubit_t, bool> outcome_of;
  std::vector<bool> bits(qubits.size());
  NotificationPause pause(*this);
  for (size_t i = 0; i < qubits.size(); ++i) {
    auto it = outcome_of.find(qubits[i]);
    if (it == outcome_of.end()) {
      const int32_t outcome = library.Measure(handle, WrapperQubit(qubits[i]), Utils::Uniform53(rng_));
      if (outcome != 0 && outcome != 1)
        throw std::runtime_error(std::string(operation) + ": the QuEST library failed to measure the qubits");
      it = outcome_of.emplace(qubits[i], outcome == 1).first;
    }
    bits[i] = it->second;
  }
  return bits;
}

size_t QuestState::Measure(const QubitList& qubits) {
  if (qubits.size() > 64) OutcomeBits::WarnMeasurementWidth();
  const std::vector<bool> bits = MeasureQubits(qubits, "QuestState::Measure");
  NotifyObservers(qubits);
  uint64_t outcome = 0;
  for (size_t i = 0; i < bits.size() && i < 64; ++i)
    if (bits[i]) outcome |= uint64_t{1} << i;
  return outcome;
}

std::vector<bool> QuestState::MeasureMany(const QubitList& qubits) {
  std::vector<bool> bits = MeasureQubits(qubits, "QuestState::MeasureMany");
  NotifyObservers(qubits);
  return bits;
}

void QuestState::ApplyReset(const QubitList& qubits) {
  const QuestLibSim& library = Library("apply X gate");
  const std::vector<bool> bits = MeasureQubits(qubits, "QuestState::ApplyReset");
  {
    NotificationPause pause(*this);
    std::unordered_set<Types::qubit_t> flipped;
    for (size_t i = 0; i < qubits.size(); ++i)
      if (bits[i] && flipped.insert(qubits[i]).second) library.ApplyX(handle_, WrapperQubit(qubits[i]));
  }
  NotifyObservers(qubits);
}

uint64_t QuestState::MeasureNoCollapse() {
  if (num_qubits_ > 64) OutcomeBits::WarnRegisterWidth();
  const std::vector<std::complex<double>> amplitudes = ReadAmplitudes("QuestState::MeasureNoCollapse");
  const size_t n = amplitudes.size();
  std::vector<double> cumulative(n);
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) total += std::norm(amplitudes[i]);
  if (!(total > 0.0) || !std::isfinite(total))
    throw std::runtime_error("QuestState::MeasureNoCollapse: the state has no probability to draw from");
  double running = 0.0;
  for (size_t i = 0; i < n; ++i) {
    running += total == 1.0 ? std::norm(amplitudes[i]) : std::norm(amplitudes[i]) / total;
    cumulative[i] = running;
  }
  const double u = Utils::Uniform53(rng_);
  // The first outcome whose cumulative sum passes u; a strict comparison so
  // that an outcome of probability 0 is never drawn.
  for (size_t i = 0; i + 1 < n; ++i)
    if (cumulative[i] > u) return i;
  return n - 1;
}

std::vector<bool> QuestState::MeasureNoCollapseMany() {
  return OutcomeBits::IndexBits(MeasureNoCollapse(), num_qubits_);
}

template <class Key, class MakeKey>
std::unordered_map<Key, size_t> QuestState::SampleShots(const QubitList& qubits, size_t shots, MakeKey make_key) {
  std::unordered_map<Key, size_t> counts;
  {
    NotificationPause pause(*this);
    if (shots == 1) {
      ++counts[make_key(MeasureNoCollapse())];
    } else {
      // One alias table, then one draw of the adapter's generator per shot;
      // shots are tallied by basis index and turned into keys once each.
      std::unique_ptr<const Vrel::AliasSampler<uint64_t>> table;
      {
        const std::vector<std::complex<double>> amplitudes = ReadAmplitudes("QuestState::SampleCounts");
        try {
          table = std::make_unique<const Vrel::AliasSampler<uint64_t>>(amplitudes);
        } catch (const std::bad_alloc&) {
          throw Vrel::AllocationError("the sampling table of a QuEST state vector", num_qubits_,
                                      StateBytes(num_qubits_));
        }
      }
      const Vrel::AliasSampler<uint64_t>& sampler = *table;
      std::unordered_map<uint64_t, size_t> raw;
      for (size_t shot = 0; shot < shots; ++shot) ++raw[sampler.Sample(1.0 - uniform_(rng_))];
      for (const auto& [index, count] : raw) counts[make_key(index)] += count;
    }
  }
  NotifyObservers(qubits);
  return counts;
}

IState::Counts QuestState::SampleCounts(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) return {};
  CheckQubits(qubits);
  if (qubits.size() > 64) OutcomeBits::WarnRegisterWidth();
  return SampleShots<uint64_t>(qubits, shots, [&qubits](uint64_t index) { return OutcomeBits::Pack(qubits, index); });
}

IState::CountsMany QuestState::SampleCountsMany(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) return {};
  CheckQubits(qubits);
  return SampleShots<std::vector<bool>>(qubits, shots,
                                        [&qubits](uint64_t index) { return OutcomeBits::Unpack(qubits, index); });
}

// ---------------------------------------------------------------- queries

double QuestState::Probability(uint64_t basis_index) {
  const QuestLibSim& library = Library("get outcome probability");
  const Handle handle = RequireHandle("QuestState::Probability");
  if (basis_index >= Dimension(num_qubits_)) return 0.0;
  const double p = library.GetOutcomeProbability(handle, basis_index);
  if (std::isnan(p)) throw std::runtime_error("QuestState::Probability: the QuEST library failed to answer");
  return p;
}

std::vector<double> QuestState::Probabilities(const std::vector<uint64_t>& basis_indices) {
  std::vector<double> result;
  result.reserve(basis_indices.size());
  for (uint64_t index : basis_indices) result.push_back(Probability(index));
  return result;
}

std::complex<double> QuestState::Amplitude(uint64_t basis_index) {
  const QuestLibSim& library = Library("get amplitude");
  const Handle handle = RequireHandle("QuestState::Amplitude");
  if (basis_index >= Dimension(num_qubits_)) return 0.0;
  std::complex<double> amplitude(0.0, 0.0);
  if (!library.GetAmplitude(handle, basis_index, amplitude))
    throw std::runtime_error("QuestState::Amplitude: the QuEST library failed to hand out the amplitude");
  return amplitude;
}

std::vector<double> QuestState::AllProbabilities() {
  if (num_qubits_ == 0) return {};
  const std::vector<std::complex<double>> amplitudes = ReadAmplitudes("QuestState::AllProbabilities");
  std::vector<double> result(amplitudes.size());
  for (size_t i = 0; i < amplitudes.size(); ++i) result[i] = std::norm(amplitudes[i]);
  return result;
}

double QuestState::ExpectationValue(const std::string& pauli_string) {
  const QuestLibSim& library = Library("get expectation value");
  for (char c : pauli_string)
    if (!Vrel::IsPauliLetter(c)) throw std::invalid_argument("Invalid operator in the Pauli string");
  std::string pauli = pauli_string;
  if (pauli.size() > num_qubits_) {
    // Beyond the register every qubit is |0>: I and Z act as 1, X and Y give 0.
    for (size_t i = num_qubits_; i < pauli.size(); ++i) {
      const char c = pauli[i];
      if (c != 'I' && c != 'i' && c != 'Z' && c != 'z') return 0.0;
    }
    pauli.resize(num_qubits_);
  }
  const Handle handle = RequireHandle("QuestState::ExpectationValue");
  const double value = library.GetExpectationValue(handle, pauli.c_str());
  if (std::isnan(value)) throw std::runtime_error("QuestState::ExpectationValue: the QuEST library failed to answer");
  return value;
}

// ------------------------------------------------------ save and restore

void QuestState::SaveState() {
  if (handle_ == nullptr) {
    DestroyWrapperState(saved_id_, saved_handle_);
    return;
  }
  // The copy is made first, so a failure leaves the earlier copy in place.
  const auto [id, handle] = CloneWrapperState(handle_, "QuestState::SaveState");
  DestroyWrapperState(saved_id_, saved_handle_);
  saved_id_ = id;
  saved_handle_ = handle;
}

void QuestState::RestoreState() {
  if (saved_handle_ == nullptr) return;
  const auto [id, handle] = CloneWrapperState(saved_handle_, "QuestState::RestoreState");
  DestroyWrapperState(simulator_id_, handle_);
  simulator_id_ = id;
  handle_ = handle;
}

void QuestState::SaveStateByMove() {
  DestroyWrapperState(saved_id_, saved_handle_);
  saved_id_ = simulator_id_;
  saved_handle_ = handle_;
  simulator_id_ = 0;
  handle_ = nullptr;
}

void QuestState::RestoreStateByMove() {
  DestroyWrapperState(simulator_id_, handle_);
  simulator_id_ = saved_id_;
  handle_ = saved_handle_;
  saved_id_ = 0;
  saved_handle_ = nullptr;
}

void QuestState::CopySetupInto(QuestState& copy) {
  copy.library_ = library_;
  copy.num_qubits_ = num_qubits_;
  copy.settings_ = settings_;
  const std::string seed = settings_.Get("seed");
  if (!seed.empty()) copy.rng_.seed(Utils::SplitMix64(ParseSeedText(seed.c_str()), clone_counter_++));
  if (handle_ != nullptr) {
    const auto [id, handle] = CloneWrapperState(handle_, "QuestSimulator::Clone");
    copy.simulator_id_ = id;
    copy.handle_ = handle;
  }
}

}  // namespace Simulators::Private
