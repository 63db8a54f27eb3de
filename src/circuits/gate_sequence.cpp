/*
 * Reads a run of plain gates into flat records, starting at an index. It checks each gate against
 * the gate table, skips delays without a record, and stops at the first operation it cannot record
 * or when the record cap is reached. The returned index tells the caller where ordinary
 * per-operation execution should take over.
 */
#include "circuits/gate_sequence.h"

#include <algorithm>

#include "circuits/quantum_gates.h"

namespace Circuits {

template <typename Time>
size_t DecodeLeadingGates(const std::vector<std::shared_ptr<IOperation<Time>>>& operations, size_t begin,
                          std::vector<GateRecord>& out, size_t max_records, Types::qubit_t* max_qubit) {
  // Records from an earlier call never stay mixed in with the new ones.
  out.clear();
  size_t i = begin;
  for (; i < operations.size() && out.size() < max_records; ++i) {
    const IOperation<Time>& operation = *operations[i];
    const OperationType type = operation.GetType();
    // A delay adds no record but does count toward max_qubit, so the caller sizes the state for
    // its qubit too.
    if (type == OperationType::Delay) {
      if (max_qubit)
        for (const auto q : OperationQubits<Time>(operation)) *max_qubit = std::max(*max_qubit, q);
      continue;
    }
    // The loop breaks without incrementing i, so the returned index points at this operation.
    if (type != OperationType::Gate) break;
    const auto& gate = static_cast<const IQuantumGate<Time>&>(operation);
    GateRecord record;
    record.type = gate.GetGateType();
    // NoGate and codes outside the table are refused by the gate's Execute.
    const auto code = static_cast<int32_t>(record.type);
    if (code < 0 || code >= static_cast<int32_t>(kNumGateTypes)) break;
    const GateInfo& info = kGateTable[static_cast<size_t>(code)];
    // A mismatch stops the run, so that gate's own Execute, called later, reports it.
    if (gate.GetNumQubits() != info.num_qubits) break;
    record.num_qubits = static_cast<uint8_t>(info.num_qubits);
    for (size_t k = 0; k < info.num_qubits; ++k) record.qubits[k] = gate.GetQubit(static_cast<int>(k));
    if (info.num_params > 0) {
      const std::vector<double> params = gate.GetParams();
      if (params.size() != info.num_params) break;
      record.num_params = static_cast<uint8_t>(info.num_params);
      std::copy(params.begin(), params.end(), record.params.begin());
    }
    if (max_qubit)
      for (size_t k = 0; k < info.num_qubits; ++k) *max_qubit = std::max(*max_qubit, record.qubits[k]);
    out.push_back(record);
  }
  // For example, with operations [H, Delay, Measure] and begin 0, out holds one record and the
  // call returns 2.
  return i;
}

template size_t DecodeLeadingGates<double>(const std::vector<std::shared_ptr<IOperation<double>>>&, size_t,
                                           std::vector<GateRecord>&, size_t, Types::qubit_t*);

}  // namespace Circuits
