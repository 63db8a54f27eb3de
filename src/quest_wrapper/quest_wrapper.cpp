// Our stand-in for the QuEST wrapper library: a shared library of its own
// (libtavrinquest.so) that the module loads at run time by full path. It
// exports the C entry points with the shapes the loader resolves, over a
// plain double-precision state vector per simulator, kept deliberately small
// and independent of the module's engines so that it can serve as a second
// opinion in tests.
//
// Contract kept by every entry point:
// - Nothing works before Initialize or after Finalize (ids come back as -1,
//   handles as null, probabilities and expectation values as NaN, status
//   results as 0, outcomes as all ones); void entry points then do nothing.
// - A handle is valid only while its simulator lives; an unknown handle or id,
//   a qubit outside the register, a repeated qubit, a non-finite angle, a
//   Pauli string that is longer than the register or holds another letter
//   than I, X, Y, Z (either case), or a buffer of the wrong size leaves every
//   state unchanged and is reported the same way.
// - The code of the last failure on the calling thread is kept for
//   GetLastErrorCode (0 after a call that succeeded), and
//   GetLiveSimulatorCount tells how many simulators exist, so that tests can
//   see leaks. These two are not part of what the module resolves.
//
// Build variants for the loader's tests (never installed): defining
// TAVRIN_QUEST_WITHOUT_INITIALIZE or TAVRIN_QUEST_WITHOUT_APPLY_CT leaves
// that entry point out, and TAVRIN_QUEST_SINGLE_PRECISION makes the library
// exchange amplitudes as pairs of floats (IsDoublePrecision returns 0).

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quest_wrapper_limits.h"

#define TAVRIN_QUEST_API extern "C" __attribute__((visibility("default")))

namespace {

using Complex = std::complex<double>;

// Failure codes of GetLastErrorCode.
enum ErrorCode : int32_t {
  kOk = 0,
  kNotInitialized = 1,
  kUnknownSimulator = 2,
  kQubitOutOfRange = 3,
  kRepeatedQubit = 4,
  kInvalidPauliString = 5,
  kInvalidBuffer = 6,
  kOutOfMemory = 7,
  kNonFiniteAngle = 8,
  kInvalidQubitCount = 9,
  kIndexOutOfRange = 10,
  kInvalidDraw = 11,
};

using QuestWrapper::kMaxQubits;

thread_local int32_t last_error = kOk;

struct Simulator {
  int32_t id = 0;
  int32_t num_qubits = 0;
  std::vector<Complex> amplitudes;
  std::mt19937_64 rng{std::random_device{}()};
};

// Process-wide table of simulators. It is built on first use in static
// storage and never destroyed: the module may release its simulators from
// its own static destructors at exit, which can run after this library's
// would have. Finalize hands back every allocation it holds, so nothing is
// left once the module lets the library go.
struct Registry {
  std::mutex mutex;
  bool initialized = false;
  int32_t next_id = 1;
  std::unordered_map<int32_t, std::unique_ptr<Simulator>> by_id;
  std::unordered_set<const Simulator*> live;
};

Registry& TheRegistry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

bool Fail(int32_t code) {
  last_error = code;
  return false;
}

// The simulator behind a handle, or null (with the failure recorded) when
// the library is not initialised or the handle names no live simulator.
Simulator* Resolve(void* handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (!registry.initialized) {
    Fail(kNotInitialized);
    return nullptr;
  }
  auto* simulator = static_cast<Simulator*>(handle);
  if (simulator == nullptr || registry.live.count(simulator) == 0) {
    Fail(kUnknownSimulator);
    return nullptr;
  }
  last_error = kOk;
  return simulator;
}

bool ValidQubit(const Simulator& s, int32_t qubit) { return qubit >= 0 && qubit < s.num_qubits; }

// Every qubit inside the register and no qubit twice.
bool CheckQubits(const Simulator& s, std::initializer_list<int32_t> qubits) {
  for (auto it = qubits.begin(); it != qubits.end(); ++it) {
    if (!ValidQubit(s, *it)) return Fail(kQubitOutOfRange);
    for (auto jt = qubits.begin(); jt != it; ++jt)
      if (*jt == *it) return Fail(kRepeatedQubit);
  }
  return true;
}

bool CheckAngles(std::initializer_list<double> angles) {
  for (double a : angles)
    if (!std::isfinite(a)) return Fail(kNonFiniteAngle);
  return true;
}

int32_t Register(std::unique_ptr<Simulator> simulator) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (!registry.initialized) {
    Fail(kNotInitialized);
    return -1;
  }
  if (registry.next_id == std::numeric_limits<int32_t>::max()) {
    Fail(kOutOfMemory);
    return -1;
  }
  const int32_t id = registry.next_id++;
  simulator->id = id;
  registry.live.insert(simulator.get());
  registry.by_id.emplace(id, std::move(simulator));
  last_error = kOk;
  return id;
}

// ------------------------------------------------------------------ gates

struct Matrix2 {
  Complex m00, m01, m10, m11;
};

const Complex kI(0.0, 1.0);
const double kInvSqrt2 = 1.0 / std::sqrt(2.0);
constexpr double kPi = 3.14159265358979323846;

// Applies m to `target` on the basis states whose `controls` bits are all set.
void ApplyMatrix(Simulator& s, int32_t target, uint64_t controls, const Matrix2& m) {
  const uint64_t bit = uint64_t{1} << target;
  const uint64_t size = s.amplitudes.size();
  for (uint64_t i = 0; i < size; ++i) {
    if ((i & bit) != 0 || (i & controls) != controls) continue;
    const Complex a = s.amplitudes[i];
    const Complex b = s.amplitudes[i | bit];
    s.amplitudes[i] = m.m00 * a + m.m01 * b;
    s.amplitudes[i | bit] = m.m10 * a + m.m11 * b;
  }
}

// Exchanges the values of qubits a and b on the states whose controls are set.
void ApplySwapBits(Simulator& s, int32_t a, int32_t b, uint64_t controls) {
  const uint64_t bit_a = uint64_t{1} << a;
  const uint64_t bit_b = uint64_t{1} << b;
  const uint64_t size = s.amplitudes.size();
  for (uint64_t i = 0; i < size; ++i)
    if ((i & bit_a) != 0 && (i & bit_b) == 0 && (i & controls) == controls)
      std::swap(s.amplitudes[i], s.amplitudes[(i & ~bit_a) | bit_b]);
}

Matrix2 Phase(double lambda) { return {1.0, 0.0, 0.0, std::polar(1.0, lambda)}; }
Matrix2 PauliX() { return {0.0, 1.0, 1.0, 0.0}; }
Matrix2 PauliY() { return {0.0, -kI, kI, 0.0}; }
Matrix2 Hadamard() { return {kInvSqrt2, kInvSqrt2, kInvSqrt2, -kInvSqrt2}; }
Matrix2 SqrtX() {
  const Complex p(0.5, 0.5), q(0.5, -0.5);
  return {p, q, q, p};
}
Matrix2 SqrtXDagger() {
  const Complex p(0.5, -0.5), q(0.5, 0.5);
  return {p, q, q, p};
}
Matrix2 K() { return {kInvSqrt2, -kI * kInvSqrt2, kI * kInvSqrt2, -kInvSqrt2}; }
Matrix2 Rx(double t) {
  const double c = std::cos(t / 2), s = std::sin(t / 2);
  return {c, -kI * s, -kI * s, c};
}
Matrix2 Ry(double t) {
  const double c = std::cos(t / 2), s = std::sin(t / 2);
  return {c, -s, s, c};
}
Matrix2 Rz(double t) { return {std::polar(1.0, -t / 2), 0.0, 0.0, std::polar(1.0, t / 2)}; }
// e^{i gamma} [[c, -e^{i lambda} s], [e^{i phi} s, e^{i (phi + lambda)} c]].
Matrix2 U(double theta, double phi, double lambda, double gamma) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const Complex g = std::polar(1.0, gamma);
  return {g * c, -g * std::polar(s, lambda), g * std::polar(s, phi), g * std::polar(c, phi + lambda)};
}

void OneQubit(void* handle, int32_t qubit, const Matrix2& m) {
  Simulator* s = Resolve(handle);
  if (s == nullptr || !CheckQubits(*s, {qubit})) return;
  ApplyMatrix(*s, qubit, 0, m);
}

void Controlled(void* handle, int32_t control, int32_t target, const Matrix2& m) {
  Simulator* s = Resolve(handle);
  if (s == nullptr || !CheckQubits(*s, {control, target})) return;
  ApplyMatrix(*s, target, uint64_t{1} << control, m);
}

void OneQubitAngle(void* handle, int32_t qubit, double angle, Matrix2 (*make)(double)) {
  if (!CheckAngles({angle})) return;
  OneQubit(handle, qubit, make(angle));
}

void ControlledAngle(void* handle, int32_t control, int32_t target, double angle, Matrix2 (*make)(double)) {
  if (!CheckAngles({angle})) return;
  Controlled(handle, control, target, make(angle));
}

double ProbabilityOfOne(const Simulator& s, int32_t qubit) {
  const uint64_t bit = uint64_t{1} << qubit;
  double p = 0.0;
  for (uint64_t i = 0; i < s.amplitudes.size(); ++i)
    if (i & bit) p += std::norm(s.amplitudes[i]);
  return p;
}

// Measures one qubit with the uniform draw u in [0, 1) and collapses: the
// outcome is 1 when u < P(1).
bool MeasureOne(Simulator& s, int32_t qubit, double u) {
  const double p1 = ProbabilityOfOne(s, qubit);
  const bool outcome = u < p1;
  const double kept = outcome ? p1 : 1.0 - p1;
  const double scale = kept > 0.0 ? 1.0 / std::sqrt(kept) : 0.0;
  const uint64_t bit = uint64_t{1} << qubit;
  for (uint64_t i = 0; i < s.amplitudes.size(); ++i)
    s.amplitudes[i] = (((i & bit) != 0) == outcome) ? s.amplitudes[i] * scale : Complex(0.0);
  return outcome;
}

constexpr uint64_t kFailedOutcome = ~uint64_t{0};
constexpr double kFailedValue = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// --------------------------------------------------------------- lifecycle

TAVRIN_QUEST_API int32_t GetLastErrorCode() { return last_error; }

TAVRIN_QUEST_API int32_t GetLiveSimulatorCount() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return static_cast<int32_t>(registry.by_id.size());
}

#ifndef TAVRIN_QUEST_WITHOUT_INITIALIZE
TAVRIN_QUEST_API int32_t Initialize() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.initialized = true;
  last_error = kOk;
  return 1;
}
#endif

// Destroys every simulator that is left; the library then refuses work.
TAVRIN_QUEST_API void Finalize() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Swapped with empty tables, so that their bucket arrays go as well.
  std::unordered_set<const Simulator*>().swap(registry.live);
  std::unordered_map<int32_t, std::unique_ptr<Simulator>>().swap(registry.by_id);
  registry.initialized = false;
  last_error = kOk;
}

TAVRIN_QUEST_API int32_t CreateSimulator(int32_t num_qubits) {
  if (num_qubits < 1 || num_qubits > kMaxQubits) {
    Fail(kInvalidQubitCount);
    return -1;
  }
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!registry.initialized) {
      Fail(kNotInitialized);
      return -1;
    }
  }
  auto simulator = std::make_unique<Simulator>();
  try {
    simulator->amplitudes.assign(uint64_t{1} << num_qubits, Complex(0.0));
  } catch (const std::bad_alloc&) {
    Fail(kOutOfMemory);
    return -1;
  }
  simulator->amplitudes[0] = 1.0;
  simulator->num_qubits = num_qubits;
  return Register(std::move(simulator));
}

TAVRIN_QUEST_API void DestroySimulator(int32_t id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.by_id.find(id);
  if (!registry.initialized || it == registry.by_id.end()) {
    Fail(registry.initialized ? kUnknownSimulator : kNotInitialized);
    return;
  }
  registry.live.erase(it->second.get());
  registry.by_id.erase(it);
  last_error = kOk;
}

TAVRIN_QUEST_API int32_t CloneSimulator(void* handle) {
  Simulator* source = Resolve(handle);
  if (source == nullptr) return -1;
  auto copy = std::make_unique<Simulator>();
  try {
    copy->amplitudes = source->amplitudes;
  } catch (const std::bad_alloc&) {
    Fail(kOutOfMemory);
    return -1;
  }
  copy->num_qubits = source->num_qubits;
  return Register(std::move(copy));
}

TAVRIN_QUEST_API void* GetSimulator(int32_t id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.by_id.find(id);
  if (!registry.initialized || it == registry.by_id.end()) {
    Fail(registry.initialized ? kUnknownSimulator : kNotInitialized);
    return nullptr;
  }
  last_error = kOk;
  return it->second.get();
}

// ----------------------------------------------------------------- queries

TAVRIN_QUEST_API int32_t GetNumQubits(void* handle) {
  Simulator* s = Resolve(handle);
  return s == nullptr ? -1 : s->num_qubits;
}

TAVRIN_QUEST_API double GetQubitProbability1(void* handle, int32_t qubit) {
  Simulator* s = Resolve(handle);
  if (s == nullptr || !CheckQubits(*s, {qubit})) return kFailedValue;
  return ProbabilityOfOne(*s, qubit);
}

TAVRIN_QUEST_API double GetQubitProbability0(void* handle, int32_t qubit) {
  const double p1 = GetQubitProbability1(handle, qubit);
  return std::isnan(p1) ? p1 : 1.0 - p1;
}

TAVRIN_QUEST_API double GetOutcomeProbability(void* handle, uint64_t outcome) {
  Simulator* s = Resolve(handle);
  if (s == nullptr) return kFailedValue;
  if (outcome >= s->amplitudes.size()) {
    Fail(kIndexOutOfRange);
    return kFailedValue;
  }
  return std::norm(s->amplitudes[outcome]);
}

// <psi| P |psi> with character i of the text acting on qubit i; the text may
// be shorter than the register (the rest is the identity).
TAVRIN_QUEST_API double GetExpectationValue(void* handle, const char* pauli) {
  Simulator* s = Resolve(handle);
  if (s == nullptr) return kFailedValue;
  if (pauli == nullptr || std::strlen(pauli) > static_cast<size_t>(s->num_qubits)) {
    Fail(kInvalidPauliString);
    return kFailedValue;
  }
  uint64_t x_mask = 0, z_mask = 0;
  int y_count = 0;
  for (size_t q = 0; pauli[q] != '\0'; ++q) {
    const uint64_t bit = uint64_t{1} << q;
    switch (pauli[q]) {
      case 'I':
      case 'i':
        break;
      case 'X':
      case 'x':
        x_mask |= bit;
        break;
      case 'Y':
      case 'y':
        x_mask |= bit;
        z_mask |= bit;
        ++y_count;
        break;
      case 'Z':
      case 'z':
        z_mask |= bit;
        break;
      default:
        Fail(kInvalidPauliString);
        return kFailedValue;
    }
  }
  // Y = i X Z, so P|b> = i^{#Y} (-1)^{popcount(b & z)} |b ^ x>.
  static const Complex kPowersOfI[4] = {1.0, kI, -1.0, -kI};
  const Complex global = kPowersOfI[y_count % 4];
  Complex sum = 0.0;
  for (uint64_t b = 0; b < s->amplitudes.size(); ++b) {
    const double sign = (__builtin_popcountll(b & z_mask) & 1) ? -1.0 : 1.0;
    sum += std::conj(s->amplitudes[b ^ x_mask]) * sign * s->amplitudes[b];
  }
  return (global * sum).real();
}

// Measures one qubit with the caller's uniform draw in [0, 1) (outcome 1
// when the draw is below the probability of 1) and collapses; -1 (the state
// unchanged) for a draw outside [0, 1). A caller that seeds its own
// generator thereby makes its measurements repeat, which the library's own
// generator, seeded per simulator from the random device, cannot.
TAVRIN_QUEST_API int32_t Measure(void* handle, int32_t qubit, double draw) {
  Simulator* s = Resolve(handle);
  if (s == nullptr || !CheckQubits(*s, {qubit})) return -1;
  if (!(draw >= 0.0 && draw < 1.0)) {
    Fail(kInvalidDraw);
    return -1;
  }
  return MeasureOne(*s, qubit, draw) ? 1 : 0;
}

namespace {

double OwnDraw(Simulator& s) { return static_cast<double>(s.rng() >> 11) * 0x1.0p-53; }

}  // namespace

// Bit i of the result is the outcome of the i-th listed qubit; the listed
// qubits are measured in order and the state collapses.
TAVRIN_QUEST_API uint64_t MeasureQubits(void* handle, const int32_t* qubits, uint64_t count) {
  Simulator* s = Resolve(handle);
  if (s == nullptr) return kFailedOutcome;
  if (count > static_cast<uint64_t>(s->num_qubits) || (count > 0 && qubits == nullptr)) {
    Fail(kInvalidBuffer);
    return kFailedOutcome;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (!ValidQubit(*s, qubits[i])) {
      Fail(kQubitOutOfRange);
      return kFailedOutcome;
    }
    for (uint64_t j = 0; j < i; ++j)
      if (qubits[j] == qubits[i]) {
        Fail(kRepeatedQubit);
        return kFailedOutcome;
      }
  }
  uint64_t outcome = 0;
  for (uint64_t i = 0; i < count; ++i)
    if (MeasureOne(*s, qubits[i], OwnDraw(*s))) outcome |= uint64_t{1} << i;
  return outcome;
}

TAVRIN_QUEST_API int32_t IsDoublePrecision() {
#ifdef TAVRIN_QUEST_SINGLE_PRECISION
  return 0;
#else
  return 1;
#endif
}

// Every amplitude in basis order, as (real, imaginary) pairs of the
// library's exchange precision; `bytes` must be exactly their size.
TAVRIN_QUEST_API int32_t GetAmplitudes(void* handle, void* buffer, uint64_t bytes) {
  Simulator* s = Resolve(handle);
  if (s == nullptr) return 0;
  const uint64_t size = s->amplitudes.size();
#ifdef TAVRIN_QUEST_SINGLE_PRECISION
  if (buffer == nullptr || bytes != size * 2 * sizeof(float)) return Fail(kInvalidBuffer);
  auto* out = static_cast<float*>(buffer);
  for (uint64_t i = 0; i < size; ++i) {
    out[2 * i] = static_cast<float>(s->amplitudes[i].real());
    out[2 * i + 1] = static_cast<float>(s->amplitudes[i].imag());
  }
#else
  if (buffer == nullptr || bytes != size * sizeof(Complex)) return Fail(kInvalidBuffer);
  std::memcpy(buffer, s->amplitudes.data(), bytes);
#endif
  return 1;
}

TAVRIN_QUEST_API int32_t GetAmplitude(void* handle, uint64_t index, void* out, int32_t bytes) {
  Simulator* s = Resolve(handle);
  if (s == nullptr) return 0;
  if (index >= s->amplitudes.size()) return Fail(kIndexOutOfRange);
  const Complex a = s->amplitudes[index];
#ifdef TAVRIN_QUEST_SINGLE_PRECISION
  if (out == nullptr || bytes != 2 * sizeof(float)) return Fail(kInvalidBuffer);
  const float pair[2] = {static_cast<float>(a.real()), static_cast<float>(a.imag())};
  std::memcpy(out, pair, sizeof(pair));
#else
  if (out == nullptr || bytes != sizeof(Complex)) return Fail(kInvalidBuffer);
  std::memcpy(out, &a, sizeof(a));
#endif
  return 1;
}

// ------------------------------------------------------------------- gates

TAVRIN_QUEST_API void ApplyP(void* h, int32_t q, double lambda) { OneQubitAngle(h, q, lambda, Phase); }
TAVRIN_QUEST_API void ApplyX(void* h, int32_t q) { OneQubit(h, q, PauliX()); }
TAVRIN_QUEST_API void ApplyY(void* h, int32_t q) { OneQubit(h, q, PauliY()); }
TAVRIN_QUEST_API void ApplyZ(void* h, int32_t q) { OneQubit(h, q, Phase(kPi)); }
TAVRIN_QUEST_API void ApplyH(void* h, int32_t q) { OneQubit(h, q, Hadamard()); }
TAVRIN_QUEST_API void ApplyS(void* h, int32_t q) { OneQubit(h, q, {1.0, 0.0, 0.0, kI}); }
TAVRIN_QUEST_API void ApplyT(void* h, int32_t q) { OneQubit(h, q, Phase(kPi / 4)); }
TAVRIN_QUEST_API void ApplySdg(void* h, int32_t q) { OneQubit(h, q, {1.0, 0.0, 0.0, -kI}); }
TAVRIN_QUEST_API void ApplyTdg(void* h, int32_t q) { OneQubit(h, q, Phase(-kPi / 4)); }
TAVRIN_QUEST_API void ApplySx(void* h, int32_t q) { OneQubit(h, q, SqrtX()); }
TAVRIN_QUEST_API void ApplySxDg(void* h, int32_t q) { OneQubit(h, q, SqrtXDagger()); }
TAVRIN_QUEST_API void ApplyK(void* h, int32_t q) { OneQubit(h, q, K()); }
TAVRIN_QUEST_API void ApplyRx(void* h, int32_t q, double theta) { OneQubitAngle(h, q, theta, Rx); }
TAVRIN_QUEST_API void ApplyRy(void* h, int32_t q, double theta) { OneQubitAngle(h, q, theta, Ry); }
TAVRIN_QUEST_API void ApplyRz(void* h, int32_t q, double theta) { OneQubitAngle(h, q, theta, Rz); }
TAVRIN_QUEST_API void ApplyU(void* h, int32_t q, double theta, double phi, double lambda, double gamma) {
  if (!CheckAngles({theta, phi, lambda, gamma})) return;
  OneQubit(h, q, U(theta, phi, lambda, gamma));
}

TAVRIN_QUEST_API void ApplyCX(void* h, int32_t c, int32_t t) { Controlled(h, c, t, PauliX()); }
TAVRIN_QUEST_API void ApplyCY(void* h, int32_t c, int32_t t) { Controlled(h, c, t, PauliY()); }
TAVRIN_QUEST_API void ApplyCZ(void* h, int32_t c, int32_t t) { Controlled(h, c, t, Phase(kPi)); }
TAVRIN_QUEST_API void ApplyCH(void* h, int32_t c, int32_t t) { Controlled(h, c, t, Hadamard()); }
TAVRIN_QUEST_API void ApplyCS(void* h, int32_t c, int32_t t) { Controlled(h, c, t, {1.0, 0.0, 0.0, kI}); }
#ifndef TAVRIN_QUEST_WITHOUT_APPLY_CT
TAVRIN_QUEST_API void ApplyCT(void* h, int32_t c, int32_t t) { Controlled(h, c, t, Phase(kPi / 4)); }
#endif
TAVRIN_QUEST_API void ApplyCSx(void* h, int32_t c, int32_t t) { Controlled(h, c, t, SqrtX()); }
TAVRIN_QUEST_API void ApplyCSxDg(void* h, int32_t c, int32_t t) { Controlled(h, c, t, SqrtXDagger()); }
TAVRIN_QUEST_API void ApplyCP(void* h, int32_t c, int32_t t, double lambda) { ControlledAngle(h, c, t, lambda, Phase); }
TAVRIN_QUEST_API void ApplyCRx(void* h, int32_t c, int32_t t, double theta) { ControlledAngle(h, c, t, theta, Rx); }
TAVRIN_QUEST_API void ApplyCRy(void* h, int32_t c, int32_t t, double theta) { ControlledAngle(h, c, t, theta, Ry); }
TAVRIN_QUEST_API void ApplyCRz(void* h, int32_t c, int32_t t, double theta) { ControlledAngle(h, c, t, theta, Rz); }
TAVRIN_QUEST_API void ApplyCU(void* h, int32_t c, int32_t t, double theta, double phi, double lambda, double gamma) {
  if (!CheckAngles({theta, phi, lambda, gamma})) return;
  Controlled(h, c, t, U(theta, phi, lambda, gamma));
}

TAVRIN_QUEST_API void ApplySwap(void* h, int32_t a, int32_t b) {
  Simulator* s = Resolve(h);
  if (s == nullptr || !CheckQubits(*s, {a, b})) return;
  ApplySwapBits(*s, a, b, 0);
}

TAVRIN_QUEST_API void ApplyCSwap(void* h, int32_t c, int32_t a, int32_t b) {
  Simulator* s = Resolve(h);
  if (s == nullptr || !CheckQubits(*s, {c, a, b})) return;
  ApplySwapBits(*s, a, b, uint64_t{1} << c);
}

TAVRIN_QUEST_API void ApplyCCX(void* h, int32_t c1, int32_t c2, int32_t t) {
  Simulator* s = Resolve(h);
  if (s == nullptr || !CheckQubits(*s, {c1, c2, t})) return;
  ApplyMatrix(*s, t, (uint64_t{1} << c1) | (uint64_t{1} << c2), PauliX());
}
