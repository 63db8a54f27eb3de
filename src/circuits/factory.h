#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "circuits/conditional.h"
#include "circuits/gate_table.h"
#include "circuits/operation.h"

namespace Circuits {

/// Static creators for code that knows operations only by type code and
/// plain values (above all the OpenQASM translator). Holds no state; the
/// checks are those of the constructors.
template <typename Time = double>
class CircuitFactory {
 public:
  using OperationPtr = std::shared_ptr<IOperation<Time>>;

  /// The gate of that kind on q0, q1, q2 (as far as it has qubits; controls
  /// first) with the parameters p0.. in `GetParams` order (as far as it has
  /// them); unused arguments are ignored. An empty pointer for a code outside
  /// 0 to 29 (in particular `NoGate`); never throws for a bad code.
  static OperationPtr CreateGate(QuantumGateType type, Types::qubit_t q0, Types::qubit_t q1 = 0, Types::qubit_t q2 = 0,
                                 double p0 = 0, double p1 = 0, double p2 = 0, double p3 = 0);

  /// Hold both pointers as given (no type rules, no check for empty ones).
  static OperationPtr CreateConditionalGate(const OperationPtr& gate, const std::shared_ptr<ICondition>& condition);
  static OperationPtr CreateConditionalMeasurement(const OperationPtr& measurement,
                                                   const std::shared_ptr<ICondition>& condition);

  /// Throws std::invalid_argument "Delay duration must be finite and
  /// nonnegative" for a negative, infinite or NaN duration.
  static OperationPtr CreateDelay(Types::qubit_t qubit, Time duration);

  static std::shared_ptr<ICondition> CreateEqualCondition(const std::vector<size_t>& bits,
                                                          const std::vector<bool>& values);

  static OperationPtr CreateReset(const std::vector<Types::qubit_t>& qubits, const std::vector<bool>& one_flags = {});
};

}  // namespace Circuits
