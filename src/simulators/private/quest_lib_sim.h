#pragma once

// The QuEST wrapper library, loaded at run time: its entry points, the one
// process-wide instance that every QuEST simulator shares, and the loader
// behind the Python functions init_quest and is_quest_available.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/library.h"

namespace Simulators {

/// The wrapper library with its 48 entry points, looked up by name.
///
/// Every call operation first checks that the library is initialised and
/// that its entry point was found; otherwise it throws std::runtime_error
/// "QuestLibSim: Unable to <phrase>" (for example "QuestLibSim: Unable to
/// apply X gate") and the wrapper is not called. Handles are the opaque
/// pointers GetSimulator returns; qubits are 32-bit indices.
class QuestLibSim : public Utils::Library {
 public:
  using Handle = void*;

  QuestLibSim() = default;
  /// Calls the wrapper's Finalize when the library is initialised (and
  /// Finalize was found), then releases the library.
  ~QuestLibSim() override;

  /// Loads the library, looks up every entry point (one line "QuestLibSim:
  /// Unable to load function, line #: <line>, error code: <code>" on the
  /// standard error stream per missing name, muted or not) and, when
  /// Initialize was found, calls it. True when the library is initialised.
  bool Init(const char* file_name) override;
  bool IsInitialized() const { return initialized_; }

  int32_t CreateSimulator(int32_t num_qubits) const;
  void DestroySimulator(int32_t id) const;
  int32_t CloneSimulator(Handle handle) const;
  Handle GetSimulator(int32_t id) const;
  double GetOutcomeProbability(Handle handle, uint64_t outcome) const;
  double GetExpectationValue(Handle handle, const char* pauli) const;
  uint64_t MeasureQubits(Handle handle, const int32_t* qubits, uint64_t count) const;
  /// Measures one qubit with the caller's uniform draw in [0, 1) (outcome 1
  /// when the draw is below the probability of 1) and collapses it: 0 or 1,
  /// -1 when the wrapper refuses. The adapter measures through this entry
  /// point, so that a seeded adapter's measurements repeat ("QuestLibSim:
  /// Unable to measure qubit" when it is missing).
  int32_t Measure(Handle handle, int32_t qubit, double draw) const;

  void ApplyP(Handle h, int32_t qubit, double lambda) const;
  void ApplyX(Handle h, int32_t qubit) const;
  void ApplyY(Handle h, int32_t qubit) const;
  void ApplyZ(Handle h, int32_t qubit) const;
  void ApplyH(Handle h, int32_t qubit) const;
  void ApplyS(Handle h, int32_t qubit) const;
  void ApplyT(Handle h, int32_t qubit) const;
  void ApplySdg(Handle h, int32_t qubit) const;
  void ApplyTdg(Handle h, int32_t qubit) const;
  void ApplySx(Handle h, int32_t qubit) const;
  void ApplySxDg(Handle h, int32_t qubit) const;
  void ApplyK(Handle h, int32_t qubit) const;
  void ApplyRx(Handle h, int32_t qubit, double theta) const;
  void ApplyRy(Handle h, int32_t qubit, double theta) const;
  void ApplyRz(Handle h, int32_t qubit, double theta) const;
  void ApplyU(Handle h, int32_t qubit, double theta, double phi, double lambda, double gamma) const;
  void ApplyCH(Handle h, int32_t control, int32_t target) const;
  void ApplySwap(Handle h, int32_t a, int32_t b) const;
  void ApplyCX(Handle h, int32_t control, int32_t target) const;
  void ApplyCY(Handle h, int32_t control, int32_t target) const;
  void ApplyCZ(Handle h, int32_t control, int32_t target) const;
  void ApplyCRx(Handle h, int32_t control, int32_t target, double theta) const;
  void ApplyCRy(Handle h, int32_t control, int32_t target, double theta) const;
  void ApplyCRz(Handle h, int32_t control, int32_t target, double theta) const;
  void ApplyCP(Handle h, int32_t control, int32_t target, double lambda) const;
  void ApplyCU(Handle h, int32_t control, int32_t target, double theta, double phi, double lambda, double gamma) const;
  void ApplyCSx(Handle h, int32_t control, int32_t target) const;
  void ApplyCSxDg(Handle h, int32_t control, int32_t target) const;
  void ApplyCSwap(Handle h, int32_t control, int32_t a, int32_t b) const;
  void ApplyCCX(Handle h, int32_t control1, int32_t control2, int32_t target) const;

  /// Every amplitude into `amplitudes`, already sized to 2^n; the library's
  /// exchange precision is asked on every call and single-precision pairs
  /// are widened. False (the vector unchanged) when the wrapper reports a
  /// failure.
  bool GetAmplitudes(Handle handle, std::vector<std::complex<double>>& amplitudes) const;
  /// One amplitude into `amplitude`; false (the value unchanged) when the
  /// wrapper reports a failure.
  bool GetAmplitude(Handle handle, uint64_t index, std::complex<double>& amplitude) const;

 private:
  // The entry points' shapes.
  using InitializeFn = int32_t (*)();
  using FinalizeFn = void (*)();
  using CreateSimulatorFn = int32_t (*)(int32_t);
  using DestroySimulatorFn = void (*)(int32_t);
  using CloneSimulatorFn = int32_t (*)(Handle);
  using GetSimulatorFn = Handle (*)(int32_t);
  using GetNumQubitsFn = int32_t (*)(Handle);
  using QubitProbabilityFn = double (*)(Handle, int32_t);
  using GetOutcomeProbabilityFn = double (*)(Handle, uint64_t);
  using GetExpectationValueFn = double (*)(Handle, const char*);
  using MeasureFn = int32_t (*)(Handle, int32_t, double);
  using MeasureQubitsFn = uint64_t (*)(Handle, const int32_t*, uint64_t);
  using OneQubitFn = void (*)(Handle, int32_t);
  using OneQubitAngleFn = void (*)(Handle, int32_t, double);
  using UFn = void (*)(Handle, int32_t, double, double, double, double);
  using TwoQubitFn = void (*)(Handle, int32_t, int32_t);
  using TwoQubitAngleFn = void (*)(Handle, int32_t, int32_t, double);
  using CUFn = void (*)(Handle, int32_t, int32_t, double, double, double, double);
  using ThreeQubitFn = void (*)(Handle, int32_t, int32_t, int32_t);
  using GetAmplitudesFn = int32_t (*)(Handle, void*, uint64_t);
  using GetAmplitudeFn = int32_t (*)(Handle, uint64_t, void*, int32_t);
  using IsDoublePrecisionFn = int32_t (*)();

  /// Looks one name up; reports it (with the caller's source line) when it
  /// is missing.
  template <class Fn>
  void Resolve(Fn& slot, const char* name, int line);
  /// The entry point, or std::runtime_error "QuestLibSim: Unable to
  /// <phrase>" when the library is not initialised or it was not found.
  template <class Fn>
  Fn Require(Fn fn, const char* phrase) const;
  /// Double precision as the wrapper reports it now; asked before every
  /// amplitude exchange.
  bool ExchangesDoubles(const char* phrase) const;

  bool initialized_ = false;

  InitializeFn initialize_ = nullptr;
  FinalizeFn finalize_ = nullptr;
  CreateSimulatorFn create_simulator_ = nullptr;
  DestroySimulatorFn destroy_simulator_ = nullptr;
  CloneSimulatorFn clone_simulator_ = nullptr;
  GetSimulatorFn get_simulator_ = nullptr;
  GetNumQubitsFn get_num_qubits_ = nullptr;
  QubitProbabilityFn get_qubit_probability0_ = nullptr;
  QubitProbabilityFn get_qubit_probability1_ = nullptr;
  GetOutcomeProbabilityFn get_outcome_probability_ = nullptr;
  GetExpectationValueFn get_expectation_value_ = nullptr;
  MeasureFn measure_ = nullptr;
  MeasureQubitsFn measure_qubits_ = nullptr;
  OneQubitAngleFn apply_p_ = nullptr;
  OneQubitFn apply_x_ = nullptr;
  OneQubitFn apply_y_ = nullptr;
  OneQubitFn apply_z_ = nullptr;
  OneQubitFn apply_h_ = nullptr;
  OneQubitFn apply_s_ = nullptr;
  OneQubitFn apply_t_ = nullptr;
  OneQubitAngleFn apply_rx_ = nullptr;
  OneQubitAngleFn apply_ry_ = nullptr;
  OneQubitAngleFn apply_rz_ = nullptr;
  TwoQubitFn apply_cs_ = nullptr;
  TwoQubitFn apply_ct_ = nullptr;
  TwoQubitFn apply_ch_ = nullptr;
  TwoQubitFn apply_swap_ = nullptr;
  TwoQubitFn apply_cx_ = nullptr;
  TwoQubitFn apply_cy_ = nullptr;
  TwoQubitFn apply_cz_ = nullptr;
  TwoQubitAngleFn apply_crx_ = nullptr;
  TwoQubitAngleFn apply_cry_ = nullptr;
  TwoQubitAngleFn apply_crz_ = nullptr;
  ThreeQubitFn apply_cswap_ = nullptr;
  ThreeQubitFn apply_ccx_ = nullptr;
  OneQubitFn apply_sdg_ = nullptr;
  OneQubitFn apply_tdg_ = nullptr;
  OneQubitFn apply_sx_ = nullptr;
  OneQubitFn apply_sxdg_ = nullptr;
  OneQubitFn apply_k_ = nullptr;
  UFn apply_u_ = nullptr;
  CUFn apply_cu_ = nullptr;
  TwoQubitAngleFn apply_cp_ = nullptr;
  TwoQubitFn apply_csx_ = nullptr;
  TwoQubitFn apply_csxdg_ = nullptr;
  GetAmplitudesFn get_amplitudes_ = nullptr;
  GetAmplitudeFn get_amplitude_ = nullptr;
  IsDoublePrecisionFn is_double_precision_ = nullptr;
};

/// The file name of the wrapper library, looked for beside the extension
/// module (never through the loader's search order).
inline constexpr const char* kQuestLibraryFileName = "libtavrinquest.so";

/// The full path of the wrapper library beside the file that holds this
/// code (the extension module; the executable for the C++ tests).
std::string QuestLibraryPath();

/// The loader behind init_quest: false at once when the process-wide holder
/// already holds a library; otherwise loads and initialises the library at
/// QuestLibraryPath() into the holder and returns true, or leaves the holder
/// empty and returns false. Only the first attempt in the process reports a
/// library that cannot be loaded.
bool InitQuestLibrary();
/// The same with the library at `path` (the tests load their build variants
/// this way).
bool InitQuestLibraryFrom(const std::string& path);
/// True when the holder holds a library and it is initialised.
bool IsQuestAvailable();
/// The holder's library (empty before a successful InitQuestLibrary).
std::shared_ptr<QuestLibSim> GetQuestLibrary();

}  // namespace Simulators
