// Engine-level timing of the tensor-network engine, driven by
// bench/python_tensor_network.py (which builds the circuits and times the peer
// in the same run).
//
// Reads a circuit and queries from standard input, one per line:
//   n <qubits>
//   g <name> <qubit> [<qubit>] [<angle>]     name: h t sx rx ry rz cz cx
//   prob <bit string>                        character i is qubit i
//   exp <pauli string>                       character i acts on qubit i
//   threads <0|1>                            multithreading off / on
// and answers every query with one line:
//   <query> <value> <seconds> <largest tensor rank>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>

#include "tensor_networks/forest_contractor.h"
#include "tensor_networks/tensor_network_simulator.h"
#include "vrel/gates/quantum_gates.h"

namespace {

using M = Eigen::MatrixXcd;
using TensorNetworks::ForestContractor;
using TensorNetworks::TensorNetworkSimulator;

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::unique_ptr<TensorNetworkSimulator> tn;
  auto contractor = std::make_shared<ForestContractor>();
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::TGate<M> t;
  const Vrel::Gates::SquareRootNOTGate<M> sx;
  const Vrel::Gates::ControlledZGate<M> cz;
  const Vrel::Gates::CNOTGate<M> cx;
  std::string line;
  std::cout << std::setprecision(17);
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    if (!(in >> op)) continue;
    try {
      if (op == "n") {
        size_t n = 0;
        in >> n;
        tn = std::make_unique<TensorNetworkSimulator>(n);
        tn->SetContractor(contractor);
      } else if (op == "threads") {
        int on = 1;
        in >> on;
        tn->SetMultithreading(on != 0);
      } else if (op == "g") {
        std::string name;
        size_t a = 0, b = 0;
        double angle = 0;
        in >> name >> a;
        if (name == "h") {
          tn->AddOneQubitGate(h, a);
        } else if (name == "t") {
          tn->AddOneQubitGate(t, a);
        } else if (name == "sx") {
          tn->AddOneQubitGate(sx, a);
        } else if (name == "rx" || name == "ry" || name == "rz") {
          in >> angle;
          if (name == "rx") tn->AddOneQubitGate(Vrel::Gates::RxGate<M>(angle), a);
          if (name == "ry") tn->AddOneQubitGate(Vrel::Gates::RyGate<M>(angle), a);
          if (name == "rz") tn->AddOneQubitGate(Vrel::Gates::RzGate<M>(angle), a);
        } else if (name == "cz" || name == "cx") {
          in >> b;  // control a, target b: the engine's own order
          tn->AddTwoQubitGate(name == "cz" ? static_cast<const TensorNetworks::GateWithOp&>(cz) : cx, a, b);
        } else {
          std::cout << "error unknown gate " << name << std::endl;
        }
      } else if (op == "prob") {
        std::string bits;
        in >> bits;
        uint64_t index = 0;
        for (size_t i = 0; i < bits.size() && i < 64; ++i)
          if (bits[i] == '1') index |= uint64_t{1} << i;
        const auto t0 = std::chrono::steady_clock::now();
        const double v = tn->GetBasisStateProbability(index);
        std::cout << "prob " << v << " " << Seconds(t0) << " " << contractor->GetMaxTensorRank() << std::endl;
      } else if (op == "exp") {
        std::string pauli;
        in >> pauli;
        const auto t0 = std::chrono::steady_clock::now();
        tn->MarkState();
        std::unordered_set<int64_t> qubits;
        for (size_t q = 0; q < pauli.size(); ++q) {
          if (pauli[q] == 'I') continue;
          if (pauli[q] == 'X') tn->AppendOneQubitOperator(Vrel::Gates::PauliXGate<M>(), q);
          if (pauli[q] == 'Y') tn->AppendOneQubitOperator(Vrel::Gates::PauliYGate<M>(), q);
          if (pauli[q] == 'Z') tn->AppendOneQubitOperator(Vrel::Gates::PauliZGate<M>(), q);
          qubits.insert(static_cast<int64_t>(q));
        }
        const double v = tn->ContractComponentsOf(qubits);
        tn->RollbackToMark();
        tn->DisconnectLineEnds();
        std::cout << "exp " << v << " " << Seconds(t0) << " " << contractor->GetMaxTensorRank() << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << op << " error " << e.what() << std::endl;
    }
  }
  return 0;
}
