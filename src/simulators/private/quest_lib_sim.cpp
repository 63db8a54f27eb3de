/*
 * Loads the QuEST shared library, resolves its exported functions into member pointers, and wraps
 * each call so that it throws when the library is not initialised or the function was not found.
 * The amplitude readers ask the library whether it exchanges doubles; if it does not, they read
 * floats and widen them. A mutex-guarded, process-wide shared holder keeps at most one loaded
 * library. Only the first load attempt reports errors; later attempts are muted. InitQuestLibrary
 * or InitQuestLibraryFrom must succeed before GetQuestLibrary returns anything but null.
 */
#include "simulators/private/quest_lib_sim.h"

#include <cerrno>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace Simulators {

// Finalize is called only when Init got as far as calling Initialize and the Finalize pointer was
// found.
QuestLibSim::~QuestLibSim() {
  if (initialized_ && finalize_ != nullptr) finalize_();
  initialized_ = false;
}

template <class Fn>
void QuestLibSim::Resolve(Fn& slot, const char* name, int line) {
  // errno is cleared first, so a code left over from an earlier call is not printed for this
  // lookup.
  errno = 0;
  // A missing name leaves the slot null; this is reported, but loading continues.
  slot = reinterpret_cast<Fn>(GetFunction(name));
  if (slot == nullptr)
    std::cerr << "QuestLibSim: Unable to load function, line #: " << line
              << ", error code: " << static_cast<unsigned>(errno) << std::endl;
}

// One lookup per line, so that a missing name is reported with the line of
// its own lookup.
#define TAVRIN_QUEST_RESOLVE(slot, name) Resolve(slot, name, __LINE__)

// Only a missing Initialize makes Init fail. Any other unresolved function stays null, and its
// wrapper throws through Require when it is first used.
bool QuestLibSim::Init(const char* file_name) {
  if (!Utils::Library::Init(file_name)) return false;
  TAVRIN_QUEST_RESOLVE(initialize_, "Initialize");
  TAVRIN_QUEST_RESOLVE(finalize_, "Finalize");
  TAVRIN_QUEST_RESOLVE(create_simulator_, "CreateSimulator");
  TAVRIN_QUEST_RESOLVE(destroy_simulator_, "DestroySimulator");
  TAVRIN_QUEST_RESOLVE(clone_simulator_, "CloneSimulator");
  TAVRIN_QUEST_RESOLVE(get_simulator_, "GetSimulator");
  TAVRIN_QUEST_RESOLVE(get_num_qubits_, "GetNumQubits");
  TAVRIN_QUEST_RESOLVE(get_qubit_probability0_, "GetQubitProbability0");
  TAVRIN_QUEST_RESOLVE(get_qubit_probability1_, "GetQubitProbability1");
  TAVRIN_QUEST_RESOLVE(get_outcome_probability_, "GetOutcomeProbability");
  TAVRIN_QUEST_RESOLVE(get_expectation_value_, "GetExpectationValue");
  TAVRIN_QUEST_RESOLVE(measure_, "Measure");
  TAVRIN_QUEST_RESOLVE(measure_qubits_, "MeasureQubits");
  TAVRIN_QUEST_RESOLVE(apply_p_, "ApplyP");
  TAVRIN_QUEST_RESOLVE(apply_x_, "ApplyX");
  TAVRIN_QUEST_RESOLVE(apply_y_, "ApplyY");
  TAVRIN_QUEST_RESOLVE(apply_z_, "ApplyZ");
  TAVRIN_QUEST_RESOLVE(apply_h_, "ApplyH");
  TAVRIN_QUEST_RESOLVE(apply_s_, "ApplyS");
  TAVRIN_QUEST_RESOLVE(apply_t_, "ApplyT");
  TAVRIN_QUEST_RESOLVE(apply_rx_, "ApplyRx");
  TAVRIN_QUEST_RESOLVE(apply_ry_, "ApplyRy");
  TAVRIN_QUEST_RESOLVE(apply_rz_, "ApplyRz");
  TAVRIN_QUEST_RESOLVE(apply_cs_, "ApplyCS");
  TAVRIN_QUEST_RESOLVE(apply_ct_, "ApplyCT");
  TAVRIN_QUEST_RESOLVE(apply_ch_, "ApplyCH");
  TAVRIN_QUEST_RESOLVE(apply_swap_, "ApplySwap");
  TAVRIN_QUEST_RESOLVE(apply_cx_, "ApplyCX");
  TAVRIN_QUEST_RESOLVE(apply_cy_, "ApplyCY");
  TAVRIN_QUEST_RESOLVE(apply_cz_, "ApplyCZ");
  TAVRIN_QUEST_RESOLVE(apply_crx_, "ApplyCRx");
  TAVRIN_QUEST_RESOLVE(apply_cry_, "ApplyCRy");
  TAVRIN_QUEST_RESOLVE(apply_crz_, "ApplyCRz");
  TAVRIN_QUEST_RESOLVE(apply_cswap_, "ApplyCSwap");
  TAVRIN_QUEST_RESOLVE(apply_ccx_, "ApplyCCX");
  TAVRIN_QUEST_RESOLVE(apply_sdg_, "ApplySdg");
  TAVRIN_QUEST_RESOLVE(apply_tdg_, "ApplyTdg");
  TAVRIN_QUEST_RESOLVE(apply_sx_, "ApplySx");
  TAVRIN_QUEST_RESOLVE(apply_sxdg_, "ApplySxDg");
  TAVRIN_QUEST_RESOLVE(apply_k_, "ApplyK");
  TAVRIN_QUEST_RESOLVE(apply_u_, "ApplyU");
  TAVRIN_QUEST_RESOLVE(apply_cu_, "ApplyCU");
  TAVRIN_QUEST_RESOLVE(apply_cp_, "ApplyCP");
  TAVRIN_QUEST_RESOLVE(apply_csx_, "ApplyCSx");
  TAVRIN_QUEST_RESOLVE(apply_csxdg_, "ApplyCSxDg");
  TAVRIN_QUEST_RESOLVE(get_amplitudes_, "GetAmplitudes");
  TAVRIN_QUEST_RESOLVE(get_amplitude_, "GetAmplitude");
  TAVRIN_QUEST_RESOLVE(is_double_precision_, "IsDoublePrecision");
  if (initialize_ == nullptr) return false;
  // initialized_ is set only after Initialize has run, and Require and the destructor both rely on
  // this flag.
  initialize_();
  initialized_ = true;
  return true;
}

#undef TAVRIN_QUEST_RESOLVE

template <class Fn>
Fn QuestLibSim::Require(Fn fn, const char* phrase) const {
  // The returned pointer is invoked directly by the caller, so every wrapper below fails in the
  // same way: with a runtime_error naming its action.
  if (!initialized_ || fn == nullptr) throw std::runtime_error(std::string("QuestLibSim: Unable to ") + phrase);
  return fn;
}

int32_t QuestLibSim::CreateSimulator(int32_t num_qubits) const {
  // The simulator is created by number; GetSimulator turns that number into the Handle the other
  // calls take.
  return Require(create_simulator_, "create simulator")(num_qubits);
}

void QuestLibSim::DestroySimulator(int32_t id) const { Require(destroy_simulator_, "destroy simulator")(id); }

int32_t QuestLibSim::CloneSimulator(Handle handle) const {
  return Require(clone_simulator_, "clone simulator")(handle);
}

QuestLibSim::Handle QuestLibSim::GetSimulator(int32_t id) const { return Require(get_simulator_, "get simulator")(id); }

double QuestLibSim::GetOutcomeProbability(Handle handle, uint64_t outcome) const {
  return Require(get_outcome_probability_, "get outcome probability")(handle, outcome);
}

double QuestLibSim::GetExpectationValue(Handle handle, const char* pauli) const {
  return Require(get_expectation_value_, "get expectation value")(handle, pauli);
}

uint64_t QuestLibSim::MeasureQubits(Handle handle, const int32_t* qubits, uint64_t count) const {
  return Require(measure_qubits_, "measure qubits")(handle, qubits, count);
}

int32_t QuestLibSim::Measure(Handle handle, int32_t qubit, double draw) const {
  return Require(measure_, "measure qubit")(handle, qubit, draw);
}

void QuestLibSim::ApplyP(Handle h, int32_t qubit, double lambda) const {
  Require(apply_p_, "apply P gate")(h, qubit, lambda);
}
void QuestLibSim::ApplyX(Handle h, int32_t qubit) const { Require(apply_x_, "apply X gate")(h, qubit); }
void QuestLibSim::ApplyY(Handle h, int32_t qubit) const { Require(apply_y_, "apply Y gate")(h, qubit); }
void QuestLibSim::ApplyZ(Handle h, int32_t qubit) const { Require(apply_z_, "apply Z gate")(h, qubit); }
void QuestLibSim::ApplyH(Handle h, int32_t qubit) const { Require(apply_h_, "apply H gate")(h, qubit); }
void QuestLibSim::ApplyS(Handle h, int32_t qubit) const { Require(apply_s_, "apply S gate")(h, qubit); }
void QuestLibSim::ApplyT(Handle h, int32_t qubit) const { Require(apply_t_, "apply T gate")(h, qubit); }
void QuestLibSim::ApplySdg(Handle h, int32_t qubit) const { Require(apply_sdg_, "apply Sdg gate")(h, qubit); }
void QuestLibSim::ApplyTdg(Handle h, int32_t qubit) const { Require(apply_tdg_, "apply Tdg gate")(h, qubit); }
void QuestLibSim::ApplySx(Handle h, int32_t qubit) const { Require(apply_sx_, "apply Sx gate")(h, qubit); }
void QuestLibSim::ApplySxDg(Handle h, int32_t qubit) const { Require(apply_sxdg_, "apply SxDg gate")(h, qubit); }
void QuestLibSim::ApplyK(Handle h, int32_t qubit) const { Require(apply_k_, "apply K gate")(h, qubit); }
void QuestLibSim::ApplyRx(Handle h, int32_t qubit, double theta) const {
  Require(apply_rx_, "apply Rx gate")(h, qubit, theta);
}
void QuestLibSim::ApplyRy(Handle h, int32_t qubit, double theta) const {
  Require(apply_ry_, "apply Ry gate")(h, qubit, theta);
}
void QuestLibSim::ApplyRz(Handle h, int32_t qubit, double theta) const {
  Require(apply_rz_, "apply Rz gate")(h, qubit, theta);
}
void QuestLibSim::ApplyU(Handle h, int32_t qubit, double theta, double phi, double lambda, double gamma) const {
  Require(apply_u_, "apply U gate")(h, qubit, theta, phi, lambda, gamma);
}
void QuestLibSim::ApplyCH(Handle h, int32_t control, int32_t target) const {
  Require(apply_ch_, "apply CH gate")(h, control, target);
}
void QuestLibSim::ApplySwap(Handle h, int32_t a, int32_t b) const { Require(apply_swap_, "apply Swap gate")(h, a, b); }
void QuestLibSim::ApplyCX(Handle h, int32_t control, int32_t target) const {
  Require(apply_cx_, "apply CX gate")(h, control, target);
}
void QuestLibSim::ApplyCY(Handle h, int32_t control, int32_t target) const {
  Require(apply_cy_, "apply CY gate")(h, control, target);
}
void QuestLibSim::ApplyCZ(Handle h, int32_t control, int32_t target) const {
  Require(apply_cz_, "apply CZ gate")(h, control, target);
}
void QuestLibSim::ApplyCSx(Handle h, int32_t control, int32_t target) const {
  Require(apply_csx_, "apply CSx gate")(h, control, target);
}
void QuestLibSim::ApplyCSxDg(Handle h, int32_t control, int32_t target) const {
  Require(apply_csxdg_, "apply CSxDg gate")(h, control, target);
}
void QuestLibSim::ApplyCRx(Handle h, int32_t control, int32_t target, double theta) const {
  Require(apply_crx_, "apply CRx gate")(h, control, target, theta);
}
void QuestLibSim::ApplyCRy(Handle h, int32_t control, int32_t target, double theta) const {
  Require(apply_cry_, "apply CRy gate")(h, control, target, theta);
}
void QuestLibSim::ApplyCRz(Handle h, int32_t control, int32_t target, double theta) const {
  Require(apply_crz_, "apply CRz gate")(h, control, target, theta);
}
void QuestLibSim::ApplyCP(Handle h, int32_t control, int32_t target, double lambda) const {
  Require(apply_cp_, "apply CP gate")(h, control, target, lambda);
}
void QuestLibSim::ApplyCU(Handle h, int32_t control, int32_t target, double theta, double phi, double lambda,
                          double gamma) const {
  Require(apply_cu_, "apply CU gate")(h, control, target, theta, phi, lambda, gamma);
}
void QuestLibSim::ApplyCSwap(Handle h, int32_t control, int32_t a, int32_t b) const {
  Require(apply_cswap_, "apply CSwap gate")(h, control, a, b);
}
void QuestLibSim::ApplyCCX(Handle h, int32_t control1, int32_t control2, int32_t target) const {
  Require(apply_ccx_, "apply CCX gate")(h, control1, control2, target);
}

// The library answers 1 for double precision; any other answer is taken to mean float amplitudes.
bool QuestLibSim::ExchangesDoubles(const char* phrase) const { return Require(is_double_precision_, phrase)() == 1; }

bool QuestLibSim::GetAmplitudes(Handle handle, std::vector<std::complex<double>>& amplitudes) const {
  const auto get = Require(get_amplitudes_, "get amplitudes");
  // The byte count is derived from the caller's vector, so amplitudes must already be sized to the
  // full state; the library signals success with 1.
  if (ExchangesDoubles("get amplitudes"))
    return get(handle, amplitudes.data(), amplitudes.size() * sizeof(std::complex<double>)) == 1;
  // Example: 3 qubits give 8 amplitudes, which is 64 bytes as complex<float> against 128 as
  // complex<double>; the buffer has the same element count, at the library's width.
  std::vector<std::complex<float>> narrow(amplitudes.size());
  if (get(handle, narrow.data(), narrow.size() * sizeof(std::complex<float>)) != 1) return false;
  // Each float pair is widened into the caller's vector. On failure the caller's vector is left
  // untouched, because the early return comes before this loop.
  for (size_t i = 0; i < narrow.size(); ++i) amplitudes[i] = std::complex<double>(narrow[i]);
  return true;
}

bool QuestLibSim::GetAmplitude(Handle handle, uint64_t index, std::complex<double>& amplitude) const {
  const auto get = Require(get_amplitude_, "get amplitude");
  if (ExchangesDoubles("get amplitude"))
    return get(handle, index, &amplitude, static_cast<int32_t>(sizeof(std::complex<double>))) == 1;
  std::complex<float> narrow(0.0f, 0.0f);
  if (get(handle, index, &narrow, static_cast<int32_t>(sizeof(narrow))) != 1) return false;
  // The result is written only after a successful read, so a failed call leaves amplitude as it
  // was.
  amplitude = std::complex<double>(narrow);
  return true;
}

// ------------------------------------------------------ process-wide holder

namespace {

// The holder and the first-attempt flag. The holder's destructor runs when
// the module is unloaded; the library is finalised once the last simulator
// sharing it is gone as well. The mutex makes the holder safe to read while
// another thread runs the loader.
std::mutex holder_mutex;
// This holds a library only after a fully successful Init; a failed attempt leaves it null.
std::shared_ptr<QuestLibSim> holder;
bool first_attempt = true;

}  // namespace

// The path from the module's own directory is built without checking for an empty directory,
// unlike InitQuestLibrary.
std::string QuestLibraryPath() { return Utils::Library::OwnDirectory() + kQuestLibraryFileName; }

bool InitQuestLibraryFrom(const std::string& path) {
  std::lock_guard<std::mutex> lock(holder_mutex);
  // An existing library is never replaced; a second call returns false even though a library is
  // loaded.
  if (holder) return false;
  auto library = std::make_shared<QuestLibSim>();
  // std::exchange returns the old flag and clears it, so every attempt after the first, including
  // one after a failed first, runs muted.
  if (!std::exchange(first_attempt, false)) library->SetMuted(true);
  if (!library->Init(path.c_str())) return false;  // the library object goes, and with it the module
  // Publication happens under the lock, so readers see either no holder or a fully initialised
  // one.
  holder = std::move(library);
  return true;
}

bool InitQuestLibrary() {
  const std::string directory = Utils::Library::OwnDirectory();
  // Without a directory of our own there is no safe place to look: the
  // empty path is refused by the loader like a missing file.
  return InitQuestLibraryFrom(directory.empty() ? std::string() : directory + kQuestLibraryFileName);
}

bool IsQuestAvailable() {
  std::lock_guard<std::mutex> lock(holder_mutex);
  // Both a holder and an initialised library are required, so a null holder reports false rather
  // than failing.
  return holder && holder->IsInitialized();
}

std::shared_ptr<QuestLibSim> GetQuestLibrary() {
  std::lock_guard<std::mutex> lock(holder_mutex);
  // The result may be null. A caller holding the shared_ptr keeps the library loaded even if the
  // holder is later released.
  return holder;
}

}  // namespace Simulators
