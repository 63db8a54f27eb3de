// The circuit a state query runs: as given, rewritten with measurement
// channels on a mixed-state engine, flattened, or refused.
#include "circuits/state_run.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"

namespace {

using namespace Circuits;
using OpPtr = std::shared_ptr<IOperation<double>>;

// Measures qubit q into the classical bit with the same index.
OpPtr Measure(Types::qubit_t q) {
  return std::make_shared<MeasurementOperation<>>(MeasurementOperation<>::QubitBitPairs{{q, static_cast<size_t>(q)}});
}
OpPtr X(Types::qubit_t q) { return std::make_shared<XGate<>>(q); }
OpPtr H(Types::qubit_t q) { return std::make_shared<HadamardGate<>>(q); }
OpPtr Cx(Types::qubit_t c, Types::qubit_t t) { return std::make_shared<CXGate<>>(c, t); }
// Conditions op on classical bit `bit` being set. A measurement is wrapped as a
// ConditionalMeasurement and anything else as a ConditionalGate.
OpPtr IfBit(OpPtr op, size_t bit) {
  auto condition = std::make_shared<EqualCondition>(std::vector<size_t>{bit}, std::vector<bool>{true});
  if (op->GetType() == OperationType::Measurement) return std::make_shared<ConditionalMeasurement<>>(op, condition);
  return std::make_shared<ConditionalGate<>>(op, condition);
}

StateRunOptions Mixed(bool mixed) {
  StateRunOptions options;
  options.measurements_as_channels = mixed;
  return options;
}

// Returns what() of the invalid_argument that PlanStateRun throws, or an empty string when
// planning succeeds. Other exception types propagate.
std::string Refusal(const Circuit<>& circuit, bool mixed) {
  try {
    PlanStateRun(circuit, 0, Mixed(mixed));
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

std::vector<OperationType> KindsOf(const Circuit<>& circuit) {
  std::vector<OperationType> types;
  for (const auto& op : circuit.GetOperations()) types.push_back(op->GetType());
  return types;
}

// Here, nothing that acts on a qubit follows that qubit's measurement. Later measurements of q0,
// the X on q1 before q1 is measured, and the reset of the unmeasured q2 are all allowed. A null
// plan means the circuit runs unchanged on both engines.
TEST(PlanStateRun, ClosingMeasurementsAndOtherQubitsRunAsGiven) {
  for (bool mixed : {false, true}) {
    Circuit<> circuit({H(0), Cx(0, 1), Measure(0), X(1), std::make_shared<Reset<>>(std::vector<Types::qubit_t>{2}),
                       Measure(1), Measure(0)});
    EXPECT_EQ(PlanStateRun(circuit, 0, Mixed(mixed)), nullptr);
  }
}

TEST(PlanStateRun, PureStateRefusesTheFirstOperationAfterAMeasurementOfItsQubit) {
  Circuit<> circuit({H(0), Measure(1), Measure(0), X(2), Cx(1, 0), X(0)});
  const std::string text = Refusal(circuit, false);
  // rfind from position 0 is a prefix test: the message must start with this text and may
  // continue. CX also follows the measurement of qubit 0, yet the message names qubit 1's
  // measurement at index 1.
  EXPECT_EQ(text.rfind("In the circuit, the operation at index 4 (CX on qubits 1, 0) follows the measurement of "
                       "qubit 1 at index 1, so the state depends on the measured outcome; a state query would leave "
                       "the operation out and answer for another circuit.",
                       0),
            0u)
      << text;
}

TEST(PlanStateRun, MixedStateRunsMeasurementChannelsOnTheQubitsActedOnLater) {
  // Measure 0 and 1 together; only qubit 1 is acted on later: one channel on
  // qubit 1 in place of the measurement, the closing measurement left out.
  auto both = std::make_shared<MeasurementOperation<>>(MeasurementOperation<>::QubitBitPairs{{0, 0}, {1, 1}});
  Circuit<> circuit({H(0), Cx(0, 1), both, X(1), Measure(0)});
  // Only q1 is acted on after the joint measurement, so only q1 gets a channel, and the closing
  // Measure(0) is dropped.
  const auto planned = PlanStateRun(circuit, 0, Mixed(true));
  ASSERT_NE(planned, nullptr);
  EXPECT_EQ(KindsOf(*planned), (std::vector<OperationType>{OperationType::Gate, OperationType::Gate,
                                                           OperationType::QuantumChannel, OperationType::Gate}));
  EXPECT_EQ(planned->GetOperations()[2]->AffectedQubits(), std::vector<Types::qubit_t>{1});
  const auto& channel = static_cast<const QuantumChannelOperation<>&>(*planned->GetOperations()[2]).GetChannel();
  ASSERT_EQ(channel.kraus_operators.size(), 2u);
  // The two Kraus operators are the projectors onto |0> and |1>.
  EXPECT_EQ(channel.kraus_operators[0], (QuantumChannel::Matrix(2, 2) << 1, 0, 0, 0).finished());
  EXPECT_EQ(channel.kraus_operators[1], (QuantumChannel::Matrix(2, 2) << 0, 0, 0, 1).finished());
  // The source circuit is not changed.
  EXPECT_EQ(circuit.GetNumberOfOperations(), 5u);
}

// On both engines, an operation that depends on classical bits is refused even when its bit was
// written by an earlier measurement.
TEST(PlanStateRun, ConditionsAreRefusedOnEveryEngine) {
  for (bool mixed : {false, true}) {
    Circuit<> condition({X(0), Measure(0), IfBit(X(1), 0)});
    EXPECT_EQ(Refusal(condition, mixed)
                  .rfind("In the circuit, the operation at index 2 (conditional X on qubit 1) "
                         "depends on classical bits",
                         0),
              0u);
    // A conditional measurement is not a channel: what follows it is refused.
    Circuit<> measured({H(0), IfBit(Measure(0), 1), X(0)});
    EXPECT_EQ(Refusal(measured, mixed)
                  .rfind("In the circuit, the operation at index 2 (X on qubit 0) follows the "
                         "measurement of qubit 0 at index 1",
                         0),
              0u);
  }
}

TEST(PlanStateRun, NestedCircuitsRunInPlace) {
  auto inner = std::make_shared<Circuit<>>(Circuit<>::OperationsVector{H(1), Cx(1, 2)});
  Circuit<> circuit({X(0), inner, X(2)});
  const auto planned = PlanStateRun(circuit, 0, Mixed(false));
  ASSERT_NE(planned, nullptr);
  ASSERT_EQ(planned->GetNumberOfOperations(), 4u);
  // The plan holds the inner circuit's own operation pointers, not copies, spliced between the two
  // X gates.
  EXPECT_EQ(planned->GetOperations()[1], inner->GetOperations()[0]);
  EXPECT_EQ(planned->GetOperations()[2], inner->GetOperations()[1]);
  // Indices count the flattened operations.
  Circuit<> measured({Measure(1), inner});
  // Measure(1) sits at index 0, and the inner H(1) lands at flattened index 1, which the message
  // reports.
  EXPECT_EQ(Refusal(measured, false).rfind("In the circuit, the operation at index 1 (H on qubit 1)", 0), 0u);
}

}  // namespace
