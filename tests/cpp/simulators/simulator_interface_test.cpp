/*
 * Tests the default bodies that the simulator interface supplies, using a stub simulator whose
 * whole state is one computational basis state held as a bit mask. Every member the tests never
 * reach throws std::logic_error, so a default body that wrongly forwards to one shows up as an
 * uncaught error. The tests cover defaults that throw std::runtime_error with exact messages,
 * defaults that return fixed values, qubit allocation before Initialize, basis-state
 * initialization through X gates, and observer notifications. RecordingObserver stores every
 * notified qubit list in order, and the last test checks the mapping between simulation types and
 * method names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulators/configuration.h"
#include "simulators/simulator.h"

using namespace Simulators;
using Types::qubit_t;

namespace {

// A simulator that only tracks a classical basis state: enough to exercise
// the interface's own default bodies. Gates other than X are not needed.
class BasisStateSimulator : public ISimulator {
 public:
  // Setting initialized_ makes later AllocateQubits calls refuse, and the basis goes back to all
  // zeros.
  void Initialize() override {
    initialized_ = true;
    basis_ = 0;
  }
  void InitializeState(size_t, Amplitudes&&) override { Unused(); }
  void InitializeState(size_t, const ComplexVector&) override { Unused(); }
  void Reset() override { basis_ = 0; }
  void Configure(const char* key, const char* value) override { config_.Set(key, value); }
  std::string GetConfiguration(const char* key) const override {
    // The "method" key is answered from type_ instead of the stored configuration, so changing
    // type_ changes what GetConfiguration("method") reports.
    return std::string(key) == "method" ? GetMethodName(type_) : config_.Get(key);
  }
  size_t AllocateQubits(size_t count) override {
    // Once initialized, this returns 0 and adds nothing. Before that it returns the index of the
    // first new qubit: allocating 2 and then 2 returns 0 and then 2, for 4 qubits in all.
    if (initialized_) return 0;
    const size_t first = qubits_;
    qubits_ += count;
    return first;
  }
  size_t GetNumberOfQubits() const override { return qubits_; }
  // clears_ counts calls so tests can tell whether a default body cleared the simulator.
  void Clear() override {
    initialized_ = false;
    qubits_ = 0;
    ++clears_;
  }
  size_t Measure(const QubitList&) override { return Unused<size_t>(); }
  std::vector<bool> MeasureMany(const QubitList&) override { return Unused<std::vector<bool>>(); }
  void ApplyReset(const QubitList&) override { Unused(); }
  // Only the held basis index has probability 1; every other index has 0.
  double Probability(uint64_t index) override { return index == basis_ ? 1.0 : 0.0; }
  std::complex<double> Amplitude(uint64_t index) override { return index == basis_ ? 1.0 : 0.0; }
  std::vector<double> AllProbabilities() override { return Unused<std::vector<double>>(); }
  std::vector<double> Probabilities(const std::vector<uint64_t>&) override { return Unused<std::vector<double>>(); }
  Counts SampleCounts(const QubitList&, size_t) override { return Unused<Counts>(); }
  CountsMany SampleCountsMany(const QubitList&, size_t) override { return Unused<CountsMany>(); }
  double ExpectationValue(const std::string&) override { return Unused<double>(); }
  SimulatorType GetType() const override { return SimulatorType::Zendra; }
  SimulationType GetSimulationType() const override { return type_; }
  void Flush() override {}
  void SaveStateByMove() override {}
  void RestoreStateByMove() override {}
  void SaveState() override {}
  void RestoreState() override {}
  std::complex<double> AmplitudeRaw(uint64_t index) override { return Amplitude(index); }
  void SetMultithreading(bool) override {}
  bool GetMultithreading() const override { return false; }
  bool IsZendraBased() const override { return true; }
  uint64_t MeasureNoCollapse() override { return basis_; }
  std::vector<bool> MeasureNoCollapseMany() override { return Unused<std::vector<bool>>(); }
  const ConfigurationMap& GetConfigurationMap() const override { return config_.GetMap(); }

  void ApplyGenericOneQubitGate(qubit_t, const Matrix&) override { Unused(); }
  void ApplyGenericTwoQubitGate(qubit_t, qubit_t, const Matrix&) override { Unused(); }
  void ApplyP(qubit_t, double) override { Unused(); }
  void ApplyX(qubit_t q) override {
    // Qubit q is bit q of the mask. Each requested gate sends exactly one notification, carrying
    // the qubits it touched.
    basis_ ^= uint64_t{1} << q;
    NotifyObservers({q});
  }
  void ApplyY(qubit_t) override { Unused(); }
  void ApplyZ(qubit_t) override { Unused(); }
  void ApplyH(qubit_t) override { Unused(); }
  void ApplyS(qubit_t) override { Unused(); }
  void ApplySDG(qubit_t) override { Unused(); }
  void ApplyT(qubit_t) override { Unused(); }
  void ApplyTDG(qubit_t) override { Unused(); }
  void ApplySx(qubit_t) override { Unused(); }
  void ApplySxDAG(qubit_t) override { Unused(); }
  void ApplyK(qubit_t) override { Unused(); }
  void ApplyRx(qubit_t, double) override { Unused(); }
  void ApplyRy(qubit_t, double) override { Unused(); }
  void ApplyRz(qubit_t, double) override { Unused(); }
  void ApplyU(qubit_t, double, double, double, double) override { Unused(); }
  void ApplyCX(qubit_t control, qubit_t target) override {
    // Bit target flips only when bit control is set.
    if ((basis_ >> control) & 1u) basis_ ^= uint64_t{1} << target;
    NotifyObservers({control, target});
  }
  void ApplyCY(qubit_t, qubit_t) override { Unused(); }
  void ApplyCZ(qubit_t, qubit_t) override { Unused(); }
  void ApplyCP(qubit_t, qubit_t, double) override { Unused(); }
  void ApplyCRx(qubit_t, qubit_t, double) override { Unused(); }
  void ApplyCRy(qubit_t, qubit_t, double) override { Unused(); }
  void ApplyCRz(qubit_t, qubit_t, double) override { Unused(); }
  void ApplyCH(qubit_t, qubit_t) override { Unused(); }
  void ApplyCSx(qubit_t, qubit_t) override { Unused(); }
  void ApplyCSxDAG(qubit_t, qubit_t) override { Unused(); }
  void ApplySwap(qubit_t, qubit_t) override { Unused(); }
  // A Toffoli carried out as a sequence of other gates, to exercise the
  // one-notification-per-requested-gate rule; `fail_midway` makes it throw.
  void ApplyCCX(qubit_t c1, qubit_t c2, qubit_t target) override {
    {
      // The pause covers the inner CX calls, so their notifications are suppressed. The test
      // expects notifications to be enabled again after the throw, which relies on the pause being
      // undone when this scope unwinds.
      NotificationPause pause(*this);
      // The two CX gates cancel each other and leave the basis unchanged. With basis 3 (bits 0 and
      // 1 set), the flip below then sets bit 2, giving 7.
      ApplyCX(c1, target);
      ApplyCX(c1, target);
      if (fail_midway) throw std::runtime_error("midway");
      if (((basis_ >> c1) & 1u) && ((basis_ >> c2) & 1u)) basis_ ^= uint64_t{1} << target;
    }
    // Sent after the paused scope has closed, so observers get a single record {c1, c2, target}.
    // When fail_midway throws, this line is never reached and nothing is recorded.
    NotifyObservers({c1, c2, target});
  }
  void ApplyCSwap(qubit_t, qubit_t, qubit_t) override { Unused(); }
  void ApplyCU(qubit_t, qubit_t, double, double, double, double) override { Unused(); }
  void ApplyNop() override {}
  std::unique_ptr<ISimulator> Clone() override { return std::make_unique<BasisStateSimulator>(*this); }

  // These fields are public so tests can set the reported type and the failure switch and read the
  // clear count and basis directly.
  SimulationType type_ = SimulationType::Statevector;
  bool fail_midway = false;
  int clears_ = 0;
  uint64_t basis_ = 0;

 private:
  // This throws logic_error, while the refusing defaults throw runtime_error. The catch in the
  // first test therefore lets a stray call to an unused member escape and fail the test.
  template <typename T = void>
  T Unused() {
    throw std::logic_error("not used by these tests");
  }

  Configuration config_;
  size_t qubits_ = 0;
  bool initialized_ = false;
};

class RecordingObserver : public ISimulatorObserver {
 public:
  void Update(const std::vector<qubit_t>& qubits) override { calls.push_back(qubits); }
  std::vector<std::vector<qubit_t>> calls;
};

}  // namespace

TEST(SimulatorInterface, RefusingDefaultsThrowTheirMessages) {
  BasisStateSimulator sim;
  sim.AllocateQubits(1);
  sim.Initialize();
  const IState& cstate = sim;
  IState& state = sim;
  // A single identity Kraus operator acting on one qubit.
  const Circuits::QuantumChannel channel({Eigen::MatrixXcd::Identity(2, 2)});
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"This simulator does not support initialization to a computational basis state",
       [&] { state.IState::InitializeToBasisState(1, uint64_t{1}); }},
      {"This simulator does not support initialization to a computational basis state",
       [&] { state.IState::InitializeToBasisState(1, std::vector<bool>{true}); }},
      {"This simulator does not support initialization to a mixture of computational basis states",
       [&] { state.InitializeToMixtureOfBasisStates(1, std::vector<std::pair<uint64_t, double>>{{0, 1.0}}); }},
      {"This simulator does not support initialization to a mixture of computational basis states",
       [&] { state.InitializeToMixtureOfBasisStates(1, std::vector<std::pair<std::vector<bool>, double>>{}); }},
      {"This simulator does not support exact quantum-channel evolution",
       [&] { state.ApplyQuantumChannel({0}, channel); }},
      {"This simulator does not expose a density-matrix trace", [&] { cstate.DensityMatrixTrace(); }},
      {"This simulator does not expose density-matrix purity", [&] { cstate.DensityMatrixPurity(); }},
      {"This simulator does not expose Tr(rho^2)", [&] { cstate.DensityMatrixTraceOfSquare(); }},
      {"This simulator does not support density-matrix overlap", [&] { cstate.DensityMatrixOverlap(cstate); }},
      {"This simulator does not expose a Hermiticity residual", [&] { cstate.DensityMatrixHermiticityResidual(); }},
      {"This simulator does not expose a Hermiticity test", [&] { cstate.IsDensityMatrixHermitian(1e-9); }},
      {"This simulator does not support partial trace", [&] { cstate.PartialTrace({0}); }},
      {"This simulator does not support mixed-state fidelity", [&] { cstate.FidelityWithStatevector({1.0, 0.0}); }},
      {"This simulator cannot restore density-matrix trace", [&] { state.RestoreDensityMatrixTrace(); }},
      {"This simulator cannot hermitize its density matrix", [&] { state.HermitizeDensityMatrix(); }},
      {"This simulator is not a matrix-product operator", [&] { state.TrimMPO(); }},
      {"This simulator is not a matrix-product operator", [&] { state.RecanonicalizeMPO(); }},
  };
  for (const auto& [message, call] : cases) {
    try {
      call();
      // Reached only when the call did not throw at all.
      ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& e) {
      // The message must match character for character.
      EXPECT_STREQ(e.what(), message);
    }
  }
  // Refusing defaults must leave the qubit count and the clear count untouched.
  EXPECT_EQ(sim.GetNumberOfQubits(), 1u);
  EXPECT_EQ(sim.clears_, 0);
}

TEST(SimulatorInterface, WorkingDefaults) {
  BasisStateSimulator sim;
  EXPECT_FALSE(sim.TracksUpcomingGates());
  EXPECT_FALSE(sim.SupportsQuantumChannels());
  EXPECT_EQ(sim.GetUpcomingGateIndex(), 0u);
  // Both setters are no-ops by default: after setting 5 and incrementing, the index still reads 0.
  sim.SetUpcomingGateIndex(5);
  sim.IncrementUpcomingGateIndex();
  EXPECT_EQ(sim.GetUpcomingGateIndex(), 0u);
  EXPECT_EQ(sim.GetSwapBondGrowthFactor(), 0.0);
  sim.SetGateBondGrowthFactor(3.0);
  EXPECT_EQ(sim.GetGateBondGrowthFactor(), 0.0);
  EXPECT_EQ(sim.GetMaxBondDimensionReached(), 0u);
  EXPECT_EQ(sim.GetReservedInt(), -1);

  // SetSeed stores the seed as decimal text under "seed". The second call uses the largest uint64
  // value to check that no digits are lost.
  sim.SetSeed(42);
  EXPECT_EQ(sim.GetConfigurationMap().at("seed"), "42");
  sim.SetSeed(18446744073709551615ULL);
  EXPECT_EQ(sim.GetConfiguration("seed"), "18446744073709551615");

  sim.type_ = SimulationType::PathIntegral;
  EXPECT_EQ(sim.GetConfiguration("method"), "path_integral");
}

TEST(SimulatorInterface, AllocateBeforeInitializeOnly) {
  BasisStateSimulator sim;
  EXPECT_EQ(sim.AllocateQubits(2), 0u);
  EXPECT_EQ(sim.AllocateQubits(2), 2u);
  sim.Initialize();
  EXPECT_EQ(sim.GetNumberOfQubits(), 4u);
  EXPECT_EQ(sim.AllocateQubits(3), 0u);
  EXPECT_EQ(sim.GetNumberOfQubits(), 4u);
}

TEST(SimulatorInterface, InitializeToBasisStateAppliesXPerSetBit) {
  BasisStateSimulator sim;
  auto observer = std::make_shared<RecordingObserver>();
  sim.RegisterObserver(observer);
  // The same pointer is registered twice, yet each X below is recorded only once.
  sim.RegisterObserver(observer);  // kept once

  // 5 is binary 101, so X is applied to qubits 0 and 2, notified in ascending bit order. The count
  // 3 sets the number of qubits.
  sim.InitializeToBasisState(3, uint64_t{5});
  EXPECT_EQ(sim.GetNumberOfQubits(), 3u);
  EXPECT_EQ(sim.basis_, 5u);
  EXPECT_EQ(observer->calls, (std::vector<std::vector<qubit_t>>{{0}, {2}}));
  // Both sides are 0 here, because the held basis is 5, not 0.
  EXPECT_EQ(sim.ProjectOnZero(), sim.Amplitude(0));

  // A vector shorter than the count sets only what it has.
  sim.InitializeToBasisState(3, std::vector<bool>{true});
  // The earlier basis 5 is gone, which shows the state is reset before the bits are applied. Only
  // bit 0 is then set.
  EXPECT_EQ(sim.basis_, 1u);
  EXPECT_EQ(sim.GetNumberOfQubits(), 3u);

  // Bits beyond the count are ignored.
  sim.InitializeToBasisState(2, std::vector<bool>{false, true, true});
  // Only the first two entries are used, {false, true}, which gives basis 2.
  EXPECT_EQ(sim.basis_, 2u);
  EXPECT_EQ(sim.ProjectOnZero(), std::complex<double>(0.0));
}

TEST(SimulatorInterface, ZeroQubitInitializationLeavesEverythingAlone) {
  BasisStateSimulator sim;
  sim.InitializeToBasisState(2, uint64_t{3});
  const int clears = sim.clears_;
  // A count of 0 returns without clearing, allocating or flipping anything.
  sim.InitializeToBasisState(0, uint64_t{1});
  sim.InitializeToBasisState(0, std::vector<bool>{true});
  EXPECT_EQ(sim.clears_, clears);
  EXPECT_EQ(sim.GetNumberOfQubits(), 2u);
  EXPECT_EQ(sim.basis_, 3u);
}

TEST(SimulatorInterface, DecomposedGateNotifiesOnceAndRecoversFromThrow) {
  BasisStateSimulator sim;
  sim.InitializeToBasisState(3, uint64_t{3});
  auto observer = std::make_shared<RecordingObserver>();
  sim.RegisterObserver(observer);

  sim.ApplyCCX(0, 1, 2);
  // The Toffoli with both controls set takes basis 3 to 7, sending one notification.
  EXPECT_EQ(sim.basis_, 7u);
  EXPECT_EQ(observer->calls, (std::vector<std::vector<qubit_t>>{{0, 1, 2}}));

  sim.fail_midway = true;
  EXPECT_THROW(sim.ApplyCCX(0, 1, 2), std::runtime_error);
  EXPECT_TRUE(sim.GetNotifyObservers());
  // The failed Toffoli recorded nothing, so this X brings the count to 2.
  sim.ApplyX(0);
  EXPECT_EQ(observer->calls.size(), 2u);

  // When notifications are switched off, gates still apply but are not recorded.
  sim.SetNotifyObservers(false);
  sim.ApplyX(0);
  EXPECT_EQ(observer->calls.size(), 2u);
  sim.SetNotifyObservers(true);
  // After the observer list is emptied, nothing is recorded even with notifications switched on.
  sim.ClearObservers();
  sim.ApplyX(0);
  EXPECT_EQ(observer->calls.size(), 2u);
}

TEST(SimulationTypes, MethodNames) {
  const std::pair<SimulationType, const char*> names[] = {
      {SimulationType::Statevector, "statevector"},
      {SimulationType::MatrixProductState, "matrix_product_state"},
      {SimulationType::Stabilizer, "stabilizer"},
      {SimulationType::TensorNetwork, "tensor_network"},
      {SimulationType::PauliPropagator, "pauli_propagator"},
      {SimulationType::ExtendedStabilizer, "extended_stabilizer"},
      {SimulationType::PathIntegral, "path_integral"},
      {SimulationType::DensityMatrix, "density_matrix"},
      {SimulationType::MatrixProductOperator, "matrix_product_operator"},
  };
  // Each pair must map in both directions: type to name and name back to type.
  for (const auto& [type, name] : names) {
    EXPECT_EQ(GetMethodName(type), name);
    EXPECT_EQ(SimulationTypeFromMethodName(name), type);
  }
  // Values outside the listed enumerators map to "other". The name lookup is case-sensitive, so
  // "Statevector" finds nothing.
  EXPECT_EQ(GetMethodName(static_cast<SimulationType>(9)), "other");
  EXPECT_EQ(GetMethodName(static_cast<SimulationType>(-1)), "other");
  EXPECT_FALSE(SimulationTypeFromMethodName("Statevector").has_value());
  // Pins the numeric value of this enumerator.
  EXPECT_EQ(static_cast<int>(SimulatorType::QuestSim), 3);
}
