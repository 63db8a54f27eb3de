// Decoded gate records: the decoder's stopping rules, and a record applying
// the very calls of its gate's own Execute, for every kind of the gate table.
#include "circuits/gate_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "circuits/delay.h"
#include "circuits/factory.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "test_support/recording_simulator.h"

namespace {

using namespace Circuits;
using TestSupport::RecordingSimulator;
using OpPtr = std::shared_ptr<IOperation<double>>;
using Factory = CircuitFactory<double>;

// Gates are built from the factory with the first parameter chosen by the caller and the other
// three fixed. One-parameter gates therefore vary with p0, while U and CU also receive the fixed
// values.
OpPtr Gate(QuantumGateType type, Types::qubit_t q0, Types::qubit_t q1 = 0, Types::qubit_t q2 = 0, double p0 = 0.0) {
  return Factory::CreateGate(type, q0, q1, q2, p0, -0.25, 1.5, 0.75);
}

TEST(GateRecords, EveryKindAppliesTheCallsOfItsOwnExecute) {
  const uint64_t seed = 77;
  // The seed is printed so that the drawn qubits and angles of a failing run can be reproduced.
  std::printf("gate record seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<OpPtr> operations;
  for (const GateInfo& info : kGateTable)
    operations.push_back(Gate(info.type, rng() % 5, 5 + rng() % 5, 10 + rng() % 5, angle(rng)));
  std::vector<GateRecord> records;
  // Every operation is a gate, so decoding reaches the end and yields one record per table row.
  ASSERT_EQ(DecodeLeadingGates(operations, 0, records), operations.size());
  ASSERT_EQ(records.size(), kGateTable.size());

  for (size_t k = 0; k < operations.size(); ++k) {
    SCOPED_TRACE(kGateTable[k].name);
    auto direct = std::make_shared<RecordingSimulator>(16);
    auto decoded = std::make_shared<RecordingSimulator>(16);
    OperationState state;
    operations[k]->Execute(direct, state);
    ApplyGateRecord(*decoded, records[k]);
    // A gate's own Execute makes exactly one simulator call. The record must reproduce that call
    // exactly, arguments included.
    ASSERT_EQ(direct->calls.size(), 1U);
    EXPECT_EQ(decoded->calls, direct->calls);
    // The qubits read without allocation are the operation's own.
    const OperationQubits<double> qubits(*operations[k]);
    EXPECT_EQ(std::vector<Types::qubit_t>(qubits.begin(), qubits.end()), operations[k]->AffectedQubits());
  }
}

TEST(GateRecords, DecodingStopsAtTheFirstOperationThatIsNotAGate) {
  const OpPtr h = Gate(QuantumGateType::H, 0);
  const OpPtr cx = Gate(QuantumGateType::CX, 0, 1);
  const OpPtr delay = std::make_shared<Delay<>>(1, 2.0);
  const OpPtr measure = std::make_shared<MeasurementOperation<>>(MeasurementOperation<>::QubitBitPairs{{0, 0}, {1, 1}});
  const OpPtr reset = std::make_shared<Reset<>>(std::vector<Types::qubit_t>{1});
  auto nested = std::make_shared<Circuit<>>(std::vector<OpPtr>{h});

  // begin is where decoding starts, end is the index it must return, and records is how many gate
  // records it must produce.
  struct Case {
    const char* name;
    std::vector<OpPtr> operations;
    size_t begin, end, records;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, 0, 0},
      {"gates only", {h, cx, h}, 0, 3, 3},
      {"delays leave no record", {delay, h, delay, cx}, 0, 4, 2},
      {"stops at a measurement", {h, cx, measure, h}, 0, 2, 2},
      {"stops at a reset", {h, reset, cx}, 0, 1, 1},
      {"stops at a nested circuit", {h, nested, cx}, 0, 1, 1},
      {"from an offset", {h, measure, cx, h, reset}, 2, 4, 2},
      {"begin past the end", {h}, 3, 3, 0},
  };
  // A record limit ends the read after that many gates (delays before the
  // next gate stay unread).
  const std::vector<OpPtr> long_run = {h, delay, cx, h, delay, cx, measure};
  std::vector<GateRecord> limited;
  // With a limit of 2 from index 0, decoding reads h, the delay and cx, then stops at 3. It leaves
  // two records and does not reach the next h.
  EXPECT_EQ(DecodeLeadingGates(long_run, 0, limited, 2), 3U);
  EXPECT_EQ(limited.size(), 2U);
  // Starting at 3, it reads h, the delay and cx the same way and returns 6.
  EXPECT_EQ(DecodeLeadingGates(long_run, 3, limited, 2), 6U);
  // At index 6, the measurement stops decoding at once. The returned index stays 6 and the reused
  // vector is emptied, so its earlier records do not remain.
  EXPECT_EQ(DecodeLeadingGates(long_run, 6, limited, 2), 6U);
  EXPECT_TRUE(limited.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GateRecord> records(5);  // stale content is cleared
    // The returned index is the first operation not read: 2 for the measurement, 1 for the reset
    // or the nested circuit. When begin is past the end, begin comes back unchanged.
    EXPECT_EQ(DecodeLeadingGates(c.operations, c.begin, records), c.end);
    EXPECT_EQ(records.size(), c.records);
  }
}

}  // namespace
