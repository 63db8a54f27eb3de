#include "vrel/path_integral_simulator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "circuits/quantum_gates.h"
#include "utils/entropy.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "utils/random.h"
#include "vrel/allocation_error.h"
#include "vrel/pauli_string.h"

namespace Vrel {

namespace {

using Complex = PathIntegralSimulator::Complex;
using Operation = Circuits::IOperation<double>;

const char* const kOutside = "Qubit index is outside the register";

// Local index of x on the gate's qubits: bit q0 + 2 bit q1 + 4 bit q2.
inline unsigned LocalIndex(const BitString& x, unsigned k, const size_t* qubits) {
  unsigned c = 0;
  for (unsigned m = 0; m < k; ++m) c |= static_cast<unsigned>(x.Get(qubits[m])) << m;
  return c;
}

// x with the gate's bits set from the local index i.
inline void SetLocal(BitString& x, unsigned k, const size_t* qubits, unsigned i) {
  for (unsigned m = 0; m < k; ++m) x.Set(qubits[m], (i >> m) & 1u);
}

// Differing bits between a and b over the used words of a.
inline uint64_t Distance(const BitString& a, const BitString& b) {
  uint64_t d = 0;
  for (size_t w = 0; w < a.UsedWords(); ++w) d += static_cast<uint64_t>(std::popcount(a.words[w] ^ b.words[w]));
  return d;
}

inline bool SameWords(const BitString& a, const BitString& b) { return BitStringMapEqual{}(a, b); }

// The operations of a circuit in execution order, nested circuits flattened.
void Flatten(const Circuits::Circuit<double>& circuit, std::vector<const Operation*>& out) {
  Circuits::NestingGuard guard;
  for (const auto& op : circuit.GetOperations()) {
    if (!op) continue;
    if (op->GetType() == Circuits::OperationType::Circuit)
      Flatten(static_cast<const Circuits::Circuit<double>&>(*op), out);
    else
      out.push_back(op.get());
  }
}

[[noreturn]] void Refuse(const char* what) {
  throw std::runtime_error(std::string("The path integral simulator does not support ") + what);
}

const char* const kNoMass = "Cannot measure a state with no probability mass";

// What one map entry costs: the node (the next pointer, the key and the
// amplitude), the allocator's header and rounding, and about two bucket
// slots (maps are reserved for twice the entries of the map they replace).
constexpr size_t kBytesPerEntry = sizeof(void*) + sizeof(BitStringMap::value_type) + 16 + 2 * sizeof(void*);

// Maps that cannot reach this many entries during a gate are not checked
// against the memory of the machine (they hold a few megabytes at most), so
// that small states pay nothing for the check.
constexpr size_t kUncheckedEntries = size_t{1} << 16;

std::string LargerThresholdHint(double threshold) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%g", threshold);
  return "; a larger path_integral_threshold (now " + std::string(buffer) + ") drops more small amplitudes";
}

// The engine's own bound: every map together would pass `total` entries.
[[noreturn]] void ThrowOverShare(size_t total, double threshold) {
  throw AllocationError("Not enough memory for the path-integral state maps: they would hold more than " +
                        std::to_string(total) + " entries (" +
                        AllocationError::FormatBytes(static_cast<long double>(total) * kBytesPerEntry) +
                        " bytes, half of the memory this process can have)" + LargerThresholdHint(threshold));
}

// The allocator gave out before the bound was reached.
[[noreturn]] void ThrowAllocationFailed(size_t entries, double threshold) {
  throw AllocationError("Not enough memory for a path-integral state map of " + std::to_string(entries) + " entries (" +
                        AllocationError::FormatBytes(static_cast<long double>(entries) * kBytesPerEntry) + " bytes)" +
                        LargerThresholdHint(threshold));
}

}  // namespace

PathIntegralSimulator::PathIntegralSimulator() : rng_(Utils::FreshSeed()) {}

void PathIntegralSimulator::SetNumberOfQubits(size_t n) {
  if (n > BitString::kCapacity) throw std::length_error("A bit string holds at most 1024 bits");
  num_qubits_ = n;
  state_.clear();
  BitString zero;
  zero.count = n;
  state_.emplace(zero, Complex(1.0, 0.0));
}

void PathIntegralSimulator::Reset() {
  state_.clear();
  saved_.clear();
  head_.clear();
  tail_.clear();
}

void PathIntegralSimulator::Seed(uint64_t seed) { Utils::SeedFromHalves(rng_, seed); }

void PathIntegralSimulator::SetThreshold(double threshold) {
  if (!std::isfinite(threshold) || threshold < 0.0)
    throw std::invalid_argument("Path-integral threshold must be finite and non-negative");
  threshold_ = threshold;
}

// ---------------------------------------------------------------- gates

size_t PathIntegralSimulator::CheckGate(const Gate& gate) const {
  const Matrix& m = gate.GetRawOperatorMatrix();
  const Eigen::Index rows = m.rows();
  if (rows != m.cols() || (rows != 2 && rows != 4 && rows != 8))
    throw std::invalid_argument("Operator acts on an unsupported number of qubits");
  const size_t k = static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(rows)));
  const size_t q[3] = {gate.GetQubit0(), gate.GetQubit1(), gate.GetQubit2()};
  for (size_t a = 0; a < k; ++a) {
    if (q[a] >= num_qubits_) throw std::out_of_range(kOutside);
    for (size_t b = 0; b < a; ++b)
      if (q[a] == q[b]) throw std::invalid_argument("Gate qubits must be distinct");
  }
  return k;
}

PathIntegralSimulator::GateColumns PathIntegralSimulator::Columns(const Gate& gate) const {
  GateColumns g;
  g.k = static_cast<unsigned>(CheckGate(gate));
  g.qubits[0] = gate.GetQubit0();
  g.qubits[1] = gate.GetQubit1();
  g.qubits[2] = gate.GetQubit2();
  const Matrix& m = gate.GetRawOperatorMatrix();
  const unsigned dim = 1u << g.k;
  for (unsigned c = 0; c < dim; ++c) {
    Column& col = g.columns[c];
    for (unsigned i = 0; i < dim; ++i) {
      const Complex v = m(i, c);
      if (std::norm(v) > threshold_) {
        col.rows[col.count] = i;
        col.values[col.count] = v;
        ++col.count;
      }
    }
  }
  return g;
}

PathIntegralSimulator::EntryLimit PathIntegralSimulator::NewEntryLimit(const BitStringMap& state,
                                                                       unsigned widest) const {
  // Every map the engine holds lives on while the new one fills: the map
  // being rewritten, the saved map and, during a transition amplitude, the
  // backward-propagated state map.
  const size_t held = state.size() + saved_.size() + (&state != &state_ ? state_.size() : 0);
  if (held + state.size() * widest <= kUncheckedEntries) return {};
  EntryLimit limit;
  limit.total = MapEntryBudget();
  if (limit.total == SIZE_MAX) return {};
  limit.added = limit.total > held ? limit.total - held : 0;
  return limit;
}

size_t PathIntegralSimulator::MapEntryBudget() {
  // Half of the memory the process can have goes to the maps; the rest is
  // left to the interpreter, the caller's data and what a later sampling or
  // copy of the state needs.
  const long double budget = static_cast<long double>(Utils::MemoryLimitBytes()) / 2.0L;
  if (budget <= 0.0L) return SIZE_MAX;  // unknown: leave it to the allocator
  return static_cast<size_t>(std::min<long double>(budget / kBytesPerEntry, SIZE_MAX / 2));
}

size_t PathIntegralSimulator::CountOutputs(const GateColumns& gate, const BitStringMap& state) const {
  const unsigned dim = 1u << gate.k;
  unsigned rows_of[8] = {};
  for (unsigned c = 0; c < dim; ++c)
    for (unsigned e = 0; e < gate.columns[c].count; ++e) rows_of[c] |= 1u << gate.columns[c].rows[e];
  const auto kept = [this](const Complex& a) { return !(std::norm(a) < threshold_); };

  // The kept keys that differ only on the gate's qubits form a group; the
  // outputs of a group are the union of its members' rows. Each group is
  // counted once, at its member of lowest local index.
  Utils::InterruptCheck interrupt;
  size_t count = 0;
  for (const auto& [x, a] : state) {
    interrupt();
    if (!kept(a)) continue;
    const unsigned c = LocalIndex(x, gate.k, gate.qubits);
    unsigned rows = rows_of[c];
    bool lowest = true;
    for (unsigned d = 0; d < dim && lowest; ++d) {
      if (d == c) continue;
      BitString z = x;
      SetLocal(z, gate.k, gate.qubits, d);
      const auto it = state.find(z);
      if (it == state.end() || !kept(it->second)) continue;
      if (d < c) lowest = false;
      rows |= rows_of[d];
    }
    if (lowest) count += static_cast<size_t>(std::popcount(rows));
  }
  return count;
}

void PathIntegralSimulator::Apply(const GateColumns& gate, BitStringMap& state) const {
  unsigned widest = 0;
  for (unsigned c = 0; c < (1u << gate.k); ++c) widest = std::max(widest, gate.columns[c].count);
  const EntryLimit limit = NewEntryLimit(state, widest);
  // Checked before the new map takes any memory: when the gate might take the
  // maps past their share, its exact output count decides (a pass of look-ups
  // in the old map, far cheaper than filling the new one).
  if (state.size() * widest > limit.added && CountOutputs(gate, state) > limit.added)
    ThrowOverShare(limit.total, threshold_);
  Utils::InterruptCheck interrupt;
  BitStringMap next;
  try {
    // Room for twice the entries up front, so that a branching layer does not
    // rehash the new map several times while it fills.
    next.reserve(2 * state.size());
    for (const auto& [x, a] : state) {
      // One gate on a large map takes seconds: stop within it.
      interrupt();
      if (std::norm(a) < threshold_) continue;
      const Column& col = gate.columns[LocalIndex(x, gate.k, gate.qubits)];
      for (unsigned e = 0; e < col.count; ++e) {
        BitString y = x;
        SetLocal(y, gate.k, gate.qubits, col.rows[e]);
        next[y] += col.values[e] * a;
      }
    }
  } catch (const std::bad_alloc&) {
    // The allocator gave out first (other memory of the process, or a limit
    // set while the map grew). The half-built map is freed before the
    // message is made.
    const size_t reached = next.size() + 1;
    next = BitStringMap();
    ThrowAllocationFailed(reached, threshold_);
  }
  state.swap(next);
}

void PathIntegralSimulator::ApplyGate(const Gate& gate, BitStringMap& state) const { Apply(Columns(gate), state); }

// ---------------------------------------------------------------- circuits

std::vector<PathIntegralSimulator::Gate> PathIntegralSimulator::ConvertCircuit(
    const std::shared_ptr<Circuits::Circuit<double>>& circuit) {
  std::vector<Gate> gates;
  if (!circuit) return gates;
  std::vector<const Operation*> ops;
  Flatten(*circuit, ops);

  // Refusals first, walking backwards so that a measurement can be told
  // final (no later gate touches its qubits) from mid-circuit.
  std::unordered_set<Types::qubit_t> touched_later;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    const Operation& op = **it;
    switch (op.GetType()) {
      case Circuits::OperationType::Gate: {
        const auto* gate = dynamic_cast<const Circuits::IQuantumGate<double>*>(&op);
        if (!gate) Refuse("this operation");
        // The same refusal as the simulators' gate path: a NaN angle would
        // drop every matrix entry and leave an amplitude of 0.
        Gates::CheckFiniteParameters(gate->GetParams());
        for (Types::qubit_t q : op.AffectedQubits()) touched_later.insert(q);
        break;
      }
      case Circuits::OperationType::Measurement:
        for (Types::qubit_t q : op.AffectedQubits())
          if (touched_later.count(q)) Refuse("mid-circuit measurements");
        break;
      case Circuits::OperationType::Reset:
        Refuse("resets");
      case Circuits::OperationType::ConditionalGate:
      case Circuits::OperationType::ConditionalMeasurement:
        Refuse("conditional operations");
      case Circuits::OperationType::QuantumChannel:
        Refuse("quantum channels");
      default:
        // Delays and the classical-only codes leave the state alone.
        if (op.CanAffectQuantumState() || op.IsConditional()) Refuse("this operation");
        break;
    }
  }

  gates.reserve(ops.size());
  for (const Operation* op : ops) {
    if (op->GetType() != Circuits::OperationType::Gate) continue;
    const auto& g = static_cast<const Circuits::IQuantumGate<double>&>(*op);
    const std::vector<double> params = g.GetParams();
    const auto param = [&params](size_t i) { return i < params.size() ? params[i] : 0.0; };
    const Gates::QuantumGateWithOp<Matrix>* object = nullptr;
    using T = Circuits::QuantumGateType;
    switch (g.GetGateType()) {
      case T::P:
        p_.SetPhaseShift(param(0));
        object = &p_;
        break;
      case T::X:
        object = &x_;
        break;
      case T::Y:
        object = &y_;
        break;
      case T::Z:
        object = &z_;
        break;
      case T::H:
        object = &h_;
        break;
      case T::S:
        object = &s_;
        break;
      case T::Sdg:
        object = &sdg_;
        break;
      case T::T:
        object = &t_;
        break;
      case T::Tdg:
        object = &tdg_;
        break;
      case T::Sx:
        object = &sx_;
        break;
      case T::SxDag:
        object = &sxdg_;
        break;
      case T::K:
        object = &k_;
        break;
      case T::Rx:
        rx_.SetTheta(param(0));
        object = &rx_;
        break;
      case T::Ry:
        ry_.SetTheta(param(0));
        object = &ry_;
        break;
      case T::Rz:
        rz_.SetTheta(param(0));
        object = &rz_;
        break;
      case T::U:
        u_.SetParams(param(0), param(1), param(2), param(3));
        object = &u_;
        break;
      case T::Swap:
        object = &swap_;
        break;
      case T::CX:
        object = &cx_;
        break;
      case T::CY:
        object = &cy_;
        break;
      case T::CZ:
        object = &cz_;
        break;
      case T::CP:
        cp_.SetPhaseShift(param(0));
        object = &cp_;
        break;
      case T::CRx:
        crx_.SetTheta(param(0));
        object = &crx_;
        break;
      case T::CRy:
        cry_.SetTheta(param(0));
        object = &cry_;
        break;
      case T::CRz:
        crz_.SetTheta(param(0));
        object = &crz_;
        break;
      case T::CH:
        object = &ch_;
        break;
      case T::CSx:
        object = &csx_;
        break;
      case T::CSxDag:
        object = &csxdg_;
        break;
      case T::CU:
        cu_.SetParams(param(0), param(1), param(2), param(3));
        object = &cu_;
        break;
      case T::CSwap:
        object = &cswap_;
        break;
      case T::CCX:
        object = &ccx_;
        break;
      default:
        // A gate of no known kind would silently leave the answer for
        // another circuit.
        Refuse("this gate");
    }
    switch (g.GetNumQubits()) {
      case 1:
        gates.emplace_back(object->GetRawOperatorMatrix(), g.GetQubit(0));
        break;
      case 2:
        gates.emplace_back(object->GetRawOperatorMatrix(), g.GetQubit(1), g.GetQubit(0));
        break;
      default:
        gates.emplace_back(object->GetRawOperatorMatrix(), g.GetQubit(2), g.GetQubit(1), g.GetQubit(0));
        break;
    }
  }
  return gates;
}

void PathIntegralSimulator::SetCircuit(const std::vector<Gate>& gates) {
  size_t branching = 0;
  for (const Gate& gate : gates) {
    CheckGate(gate);
    if (Gate::IsBranching(gate.GetRawOperatorMatrix())) ++branching;
  }
  // The new lists are built apart and swapped in at the end, so that the
  // engine's own head list may be handed back in.
  std::vector<Gate> head, tail;

  // Walk back from the last gate, taking gates into the tail until the
  // branching gate that would give the tail more than its share (half of
  // all branching gates, and at most the split limit).
  size_t taken = gates.size();
  if (split_limit_ != 0) {
    uint64_t m = 0;
    while (taken > 0) {
      const Gate& gate = gates[taken - 1];
      if (Gate::IsBranching(gate.GetRawOperatorMatrix())) {
        ++m;
        if (m > split_limit_ || m > branching / 2) break;
      }
      tail.emplace_back(gate.GetRawOperatorMatrix().transpose(), gate.GetQubit0(), gate.GetQubit1(), gate.GetQubit2());
      --taken;
    }
  }
  head.assign(gates.begin(), gates.begin() + static_cast<std::ptrdiff_t>(taken));
  state_.clear();
  head_.swap(head);
  tail_.swap(tail);
}

BitString PathIntegralSimulator::Key(const std::vector<bool>& bits) const {
  if (bits.size() != num_qubits_)
    throw std::invalid_argument("Initial and final basis states must have as many bits as the register");
  return BitString::FromBoolVector(bits);
}

PathIntegralSimulator::Complex PathIntegralSimulator::TransitionAmplitude(const std::vector<bool>& initial,
                                                                          const std::vector<bool>& final) {
  const BitString in = Key(initial);
  const BitString out = Key(final);
  if (split_limit_ == 0 || tail_.empty()) return PathSum(in, out);

  // Meet in the middle: <F| tail |x> for every x reachable backwards (the
  // tail is stored transposed, so applying it to |F> gives exactly those
  // entries), then the head applied forwards to |I>, joined on x.
  state_.clear();
  state_.emplace(out, Complex(1.0, 0.0));
  Utils::InterruptCheck interrupt;
  for (const Gate& gate : tail_) {
    interrupt();
    ApplyGate(gate, state_);
  }
  BitStringMap forward;
  forward.emplace(in, Complex(1.0, 0.0));
  for (const Gate& gate : head_) {
    interrupt();
    ApplyGate(gate, forward);
  }
  Complex sum = 0.0;
  for (const auto& [x, a] : forward) {
    const auto it = state_.find(x);
    if (it != state_.end()) sum += a * it->second;
  }
  return sum;
}

PathIntegralSimulator::Complex PathIntegralSimulator::PathSum(const BitString& initial, const BitString& final) const {
  std::vector<GateColumns> gates;
  gates.reserve(head_.size());
  uint64_t budget = 0;
  for (const Gate& gate : head_) {
    gates.push_back(Columns(gate));
    budget += gates.back().k;
  }

  // Depth first over the paths with an explicit stack, so that a long
  // circuit cannot exhaust the call stack. A frame continues with its first
  // child in place and leaves the others on the stack.
  struct Frame {
    BitString x;
    size_t j;
    uint64_t budget;
    Complex weight;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{initial, 0, budget, Complex(1.0, 0.0)});
  Complex sum = 0.0;
  Utils::InterruptCheck interrupt;
  while (!stack.empty()) {
    interrupt();
    Frame f = stack.back();
    stack.pop_back();
    while (true) {
      if (f.j == gates.size()) {
        if (SameWords(f.x, final)) sum += f.weight;
        break;
      }
      const GateColumns& g = gates[f.j];
      const uint64_t rest = f.budget - g.k;
      const Column& col = g.columns[LocalIndex(f.x, g.k, g.qubits)];
      bool continued = false;
      Frame next;
      for (unsigned e = 0; e < col.count; ++e) {
        BitString y = f.x;
        SetLocal(y, g.k, g.qubits, col.rows[e]);
        // The remaining gates touch at most `rest` qubit slots, so a state
        // further than that from the final one cannot reach it.
        if (Distance(y, final) > rest) continue;
        Frame child{y, f.j + 1, rest, f.weight * col.values[e]};
        if (!continued) {
          next = child;
          continued = true;
        } else {
          stack.push_back(child);
        }
      }
      if (!continued) break;
      f = next;
    }
  }
  return sum;
}

// ---------------------------------------------------------------- queries

PathIntegralSimulator::Complex PathIntegralSimulator::Amplitude(uint64_t basis_index) const {
  if (state_.empty()) return 0.0;
  if (num_qubits_ < 64 && (basis_index >> num_qubits_) != 0) return 0.0;
  BitString key;
  key.count = num_qubits_;
  key.words[0] = basis_index;
  const auto it = state_.find(key);
  return it == state_.end() ? Complex(0.0) : it->second;
}

double PathIntegralSimulator::ExpectationValue(const std::string& pauli) const {
  for (char c : pauli)
    if (!IsPauliLetter(c)) throw std::invalid_argument("Invalid operator in the Pauli string");

  // P|x> = phase(x) |x ^ flip>: X and Y flip their qubit, Y and Z give
  // (-1)^bit, and each Y adds a factor i.
  BitString flip, sign;
  flip.count = sign.count = num_qubits_;
  unsigned ys = 0;
  bool any = false;
  // A qubit outside the register is |0>: Z leaves it, X and Y leave nothing
  // of the state.
  bool vanishes = false;
  for (size_t i = 0; i < pauli.size(); ++i) {
    const char c = static_cast<char>(pauli[i] & ~0x20);  // upper case
    if (c == 'I') continue;
    if (i >= num_qubits_) {
      vanishes = vanishes || c != 'Z';
      continue;
    }
    any = true;
    if (c == 'X' || c == 'Y') flip.Set(i, true);
    if (c == 'Y' || c == 'Z') sign.Set(i, true);
    if (c == 'Y') ++ys;
  }
  any = any || vanishes;
  const Complex i_powers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const Complex y_phase = i_powers[ys % 4];
  double sum = 0.0;
  // The weight of the entries that take part: when the threshold has left
  // none, the value would be a 0 that says nothing about the state, so it is
  // refused as a measurement of the same state is.
  double kept = 0.0;
  for (const auto& [x, a] : state_) {
    if (!any) {
      sum += std::norm(a);
      kept += std::norm(a);
      continue;
    }
    // Applying the letters as gates drops inputs below the threshold and
    // uses the unit matrix entries only while they exceed it.
    if (std::norm(a) < threshold_ || !(1.0 > threshold_)) continue;
    kept += std::norm(a);
    if (vanishes) continue;
    BitString y = x;
    uint64_t parity = 0;
    for (size_t w = 0; w < x.UsedWords(); ++w) {
      y.words[w] ^= flip.words[w];
      parity += static_cast<uint64_t>(std::popcount(x.words[w] & sign.words[w]));
    }
    const auto it = state_.find(y);
    if (it == state_.end()) continue;
    const Complex b = (parity & 1u ? -y_phase : y_phase) * a;
    sum += std::real(std::conj(it->second) * b);
  }
  if (!(kept > 0.0) || !std::isfinite(kept)) throw std::runtime_error(kNoMass);
  return sum;
}

BitString PathIntegralSimulator::MeasureNoCollapse() {
  double total = 0.0;
  for (const auto& [x, a] : state_) total += std::norm(a);
  if (!(total > 0.0) || !std::isfinite(total)) throw std::runtime_error(kNoMass);
  // The draw is scaled to the weight present, so pruned weight biases no
  // outcome; t lies in (0, total].
  const double t = (1.0 - uniform_(rng_)) * total;
  double running = 0.0;
  const BitString* last = nullptr;
  for (const auto& [x, a] : state_) {
    const double p = std::norm(a);
    if (p <= 0.0) continue;
    running += p;
    last = &x;
    if (t <= running) return x;
  }
  // Rounding in the running sum: the last entry with weight takes the rest.
  return *last;
}

bool PathIntegralSimulator::MeasureQubit(size_t q) {
  if (q >= num_qubits_) throw std::out_of_range(kOutside);
  const bool outcome = MeasureNoCollapse().Get(q);
  double s = 0.0;
  for (const auto& [x, a] : state_)
    if (x.Get(q) == outcome) s += std::norm(a);
  const double root = std::sqrt(s);
  const double f = root > 0x1p-52 ? 1.0 / root : 1.0;
  for (auto it = state_.begin(); it != state_.end();) {
    if (it->first.Get(q) != outcome) {
      it = state_.erase(it);
    } else {
      it->second *= f;
      ++it;
    }
  }
  return outcome;
}

std::unique_ptr<PathIntegralSimulator> PathIntegralSimulator::Clone() const {
  auto copy = std::make_unique<PathIntegralSimulator>();
  copy->num_qubits_ = num_qubits_;
  copy->split_limit_ = split_limit_;
  copy->threshold_ = threshold_;
  copy->state_ = state_;
  copy->saved_ = saved_;
  copy->head_ = head_;
  copy->tail_ = tail_;
  return copy;
}

}  // namespace Vrel
