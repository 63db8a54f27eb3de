// The factory builds every operation by type code and plain values.
#include "circuits/factory.h"

#include <gtest/gtest.h>

#include <limits>
#include <typeindex>

#include "circuits/delay.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "test_support/recording_simulator.h"

namespace {

using namespace Circuits;
using Factory = CircuitFactory<double>;
using Qubits = std::vector<Types::qubit_t>;
using Calls = std::vector<std::string>;

// Each row names a gate code, the exact class the factory must build, and the qubits and
// parameters the gate must report.
struct GateCase {
  QuantumGateType type;
  std::type_index cls;
  Qubits qubits;
  std::vector<double> params;
};

TEST(CircuitFactory, EveryCodeBuildsItsGateFromTheArgumentsItUses) {
  const std::vector<double> one{1.5};
  const std::vector<double> four{1.5, -2, 3, 0.25};
  // Every code is given the same qubits 4, 2, 9 and parameters 1.5, -2, 3, 0.25. Each gate keeps
  // only the leading ones it uses: one, two or three qubits, and none, the first, or all four
  // parameters (for U and CU).
  const std::vector<GateCase> cases = {
      {QuantumGateType::P, typeid(PhaseGate<>), {4}, one},
      {QuantumGateType::X, typeid(XGate<>), {4}, {}},
      {QuantumGateType::Y, typeid(YGate<>), {4}, {}},
      {QuantumGateType::Z, typeid(ZGate<>), {4}, {}},
      {QuantumGateType::H, typeid(HadamardGate<>), {4}, {}},
      {QuantumGateType::S, typeid(SGate<>), {4}, {}},
      {QuantumGateType::Sdg, typeid(SdgGate<>), {4}, {}},
      {QuantumGateType::T, typeid(TGate<>), {4}, {}},
      {QuantumGateType::Tdg, typeid(TdgGate<>), {4}, {}},
      {QuantumGateType::Sx, typeid(SxGate<>), {4}, {}},
      {QuantumGateType::SxDag, typeid(SxDagGate<>), {4}, {}},
      {QuantumGateType::K, typeid(KGate<>), {4}, {}},
      {QuantumGateType::Rx, typeid(RxGate<>), {4}, one},
      {QuantumGateType::Ry, typeid(RyGate<>), {4}, one},
      {QuantumGateType::Rz, typeid(RzGate<>), {4}, one},
      {QuantumGateType::U, typeid(UGate<>), {4}, four},
      {QuantumGateType::Swap, typeid(SwapGate<>), {4, 2}, {}},
      {QuantumGateType::CX, typeid(CXGate<>), {4, 2}, {}},
      {QuantumGateType::CY, typeid(CYGate<>), {4, 2}, {}},
      {QuantumGateType::CZ, typeid(CZGate<>), {4, 2}, {}},
      {QuantumGateType::CP, typeid(CPGate<>), {4, 2}, one},
      {QuantumGateType::CRx, typeid(CRxGate<>), {4, 2}, one},
      {QuantumGateType::CRy, typeid(CRyGate<>), {4, 2}, one},
      {QuantumGateType::CRz, typeid(CRzGate<>), {4, 2}, one},
      {QuantumGateType::CH, typeid(CHGate<>), {4, 2}, {}},
      {QuantumGateType::CSx, typeid(CSxGate<>), {4, 2}, {}},
      {QuantumGateType::CSxDag, typeid(CSxDagGate<>), {4, 2}, {}},
      {QuantumGateType::CU, typeid(CUGate<>), {4, 2}, four},
      {QuantumGateType::CSwap, typeid(CSwapGate<>), {4, 2, 9}, {}},
      {QuantumGateType::CCX, typeid(CCXGate<>), {4, 2, 9}, {}},
  };
  // The table needs one row per gate type, so adding a gate type without a row here fails at this
  // check.
  ASSERT_EQ(cases.size(), kNumGateTypes);
  for (const auto& c : cases) {
    auto op = Factory::CreateGate(c.type, 4, 2, 9, 1.5, -2, 3, 0.25);
    ASSERT_TRUE(op) << static_cast<int>(c.type);
    // typeid on the dereferenced pointer gives the dynamic type, so this checks the exact class,
    // not only a shared base.
    EXPECT_EQ(std::type_index(typeid(*op)), c.cls) << GetGateInfo(c.type).name;
    auto gate = std::dynamic_pointer_cast<IQuantumGate<double>>(op);
    EXPECT_EQ(gate->GetGateType(), c.type);
    EXPECT_EQ(op->AffectedQubits(), c.qubits) << GetGateInfo(c.type).name;
    EXPECT_EQ(gate->GetParams(), c.params) << GetGateInfo(c.type).name;
    EXPECT_EQ(op->GetDelay(), 0.0);
  }
}

// Gamma is the fourth parameter. A value of 0 is still stored, so U keeps four parameters: {1, 2,
// 3, 0}.
TEST(CircuitFactory, UGateKeepsAZeroGamma) {
  auto u =
      std::dynamic_pointer_cast<IQuantumGate<double>>(Factory::CreateGate(QuantumGateType::U, 0, 0, 0, 1, 2, 3, 0));
  EXPECT_EQ(u->GetParams(), std::vector<double>({1, 2, 3, 0}));
}

TEST(CircuitFactory, CodesOutsideTheTableGiveAnEmptyPointer) {
  // Each code, including the extremes of int32, lies outside the gate table. For each one,
  // CreateGate returns an empty pointer instead of failing.
  for (int code : {30, -1, 31, 255, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(Factory::CreateGate(static_cast<QuantumGateType>(code), 0, 1, 2), nullptr) << code;
  // A conditional gate around the empty result executes nothing.
  auto conditional = Factory::CreateConditionalGate(Factory::CreateGate(QuantumGateType::NoGate, 0),
                                                    Factory::CreateEqualCondition({}, {}));
  auto sim = std::make_shared<TestSupport::RecordingSimulator>(1);
  OperationState state;
  // The empty condition and the gate built from NoGate together make no simulator call at all.
  conditional->Execute(sim, state);
  EXPECT_TRUE(sim->calls.empty());
}

TEST(CircuitFactory, ConditionalCreatorsStoreWhatTheyAreGiven) {
  auto gate = Factory::CreateGate(QuantumGateType::X, 1);
  auto measurement = std::make_shared<MeasurementOperation<>>(MeasurementOperation<>::QubitBitPairs{{0, 0}});
  auto cond = Factory::CreateEqualCondition({0, 2}, {true, false});
  auto cg = std::dynamic_pointer_cast<ConditionalGate<>>(Factory::CreateConditionalGate(gate, cond));
  ASSERT_TRUE(cg);
  // The conditional keeps the very pointers it was given, compared by identity, and gets zero
  // delay.
  EXPECT_EQ(cg->GetOperation(), gate);
  EXPECT_EQ(cg->GetCondition(), cond);
  EXPECT_EQ(cg->GetDelay(), 0.0);
  auto cm =
      std::dynamic_pointer_cast<ConditionalMeasurement<>>(Factory::CreateConditionalMeasurement(measurement, cond));
  ASSERT_TRUE(cm);
  EXPECT_EQ(cm->GetOperation(), measurement);
  // No type rules here: a gate inside a conditional measurement is stored.
  auto odd = std::dynamic_pointer_cast<ConditionalMeasurement<>>(Factory::CreateConditionalMeasurement(gate, nullptr));
  EXPECT_EQ(odd->GetOperation(), gate);
  EXPECT_EQ(odd->GetCondition(), nullptr);
  auto eq = std::dynamic_pointer_cast<EqualCondition>(cond);
  // The condition keeps bits and expected values in the order given, with bit 0 expecting 1 and
  // bit 2 expecting 0.
  EXPECT_EQ(eq->GetBits(), std::vector<size_t>({0, 2}));
  EXPECT_EQ(eq->GetExpectedValues(), std::vector<bool>({true, false}));
}

TEST(CircuitFactory, DelayAndReset) {
  // The delay sits on qubit 3, and GetDelay returns its duration of 1.25.
  auto delay = Factory::CreateDelay(3, 1.25);
  EXPECT_EQ(std::type_index(typeid(*delay)), std::type_index(typeid(Delay<>)));
  EXPECT_EQ(delay->GetDelay(), 1.25);
  EXPECT_EQ(delay->AffectedQubits(), Qubits({3}));
  try {
    // A negative duration is rejected with invalid_argument and this exact message. ADD_FAILURE
    // marks a missing throw.
    Factory::CreateDelay(0, -0.5);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Delay duration must be finite and nonnegative");
  }

  auto sim = std::make_shared<TestSupport::RecordingSimulator>(3);
  OperationState state;
  // With no flags, the reset makes a single call covering both qubits.
  Factory::CreateReset({0, 2}, {})->Execute(sim, state);
  EXPECT_EQ(sim->calls, Calls({"ApplyReset(0,2)"}));
  sim->calls.clear();
  // Flags {0, 1} pair with qubits 0 and 2, so only qubit 2 gets an X after the reset.
  auto with_flags = Factory::CreateReset({0, 2}, {false, true});
  EXPECT_EQ(with_flags->GetDelay(), 0.0);
  with_flags->Execute(sim, state);
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(2)"}));
}

}  // namespace
