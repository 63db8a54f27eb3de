#pragma once

// Gates read out of their operation objects once, for runs that apply a long
// stretch of plain gates: a flat list of records instead of a virtual call
// chain per gate, and the qubits of an operation without an allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "circuits/gate_table.h"
#include "circuits/operation.h"
#include "circuits/quantum_gates.h"
#include "types.h"

namespace Simulators {
class ISimulator;
}

namespace Circuits {

/// One gate as its operation describes it: the kind, the qubits in position
/// order and the parameters in `GetParams` order (zero past the kind's
/// counts, which are those of the gate table).
struct GateRecord {
  QuantumGateType type = QuantumGateType::NoGate;
  uint8_t num_qubits = 0;
  uint8_t num_params = 0;
  std::array<Types::qubit_t, 3> qubits{};
  std::array<double, 4> params{};
};

/// Calls the simulator operation of the record's kind, exactly as the gate's
/// own `Execute` does (a record of kind NoGate applies nothing).
void ApplyGateRecord(Simulators::ISimulator& simulator, const GateRecord& record);

/// Reads the operations from index `begin` on into `out` (cleared first)
/// while they are gates or delays; a delay applies nothing and leaves no
/// record. Stops at the first other operation, at a gate whose qubit or
/// parameter count disagrees with the gate table (its own `Execute` reports
/// that) and once `max_records` records are read. Returns the index of the
/// first operation not read; the records stand for the operations [begin,
/// returned index). When `max_qubit` is given, it is raised (never lowered)
/// to the largest qubit of the operations read, delays included.
template <typename Time>
size_t DecodeLeadingGates(const std::vector<std::shared_ptr<IOperation<Time>>>& operations, size_t begin,
                          std::vector<GateRecord>& out, size_t max_records = SIZE_MAX,
                          Types::qubit_t* max_qubit = nullptr);

/// The qubits of an operation without allocating for a gate (at most three
/// qubits, in position order); other operations go through AffectedQubits.
/// Defined here so that the walks over every operation of a circuit inline
/// it.
template <typename Time>
class OperationQubits {
 public:
  explicit OperationQubits(const IOperation<Time>& operation) {
    // Only gates report the Gate type code.
    if (operation.GetType() == OperationType::Gate) {
      const auto& gate = static_cast<const IQuantumGate<Time>&>(operation);
      count_ = gate.GetNumQubits() < small_.size() ? gate.GetNumQubits() : small_.size();
      for (size_t i = 0; i < count_; ++i) small_[i] = gate.GetQubit(static_cast<int>(i));
      data_ = small_.data();
    } else {
      large_ = operation.AffectedQubits();
      count_ = large_.size();
      data_ = large_.data();
    }
  }
  const Types::qubit_t* begin() const { return data_; }
  const Types::qubit_t* end() const { return data_ + count_; }

 private:
  std::array<Types::qubit_t, 3> small_{};
  std::vector<Types::qubit_t> large_;
  const Types::qubit_t* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace Circuits
