#pragma once

// The adapter's narrow window into engine internals: the amplitude vector and
// the density matrix it reads directly, the generators it reseeds, the
// multithreading flags it sets and the copies it makes. Keeping these in one
// place lets an engine change its members without touching the adapter.

#include <Eigen/Dense>
#include <cstdint>
#include <memory>

#include "vrel/density_matrix_simulator.h"
#include "vrel/qubit_register.h"
#include "vrel/stabilizer_simulator.h"

namespace Simulators::Private::EngineAccess {

// ----------------------------------------------------------- state vector

inline Eigen::VectorXcd& Amplitudes(Vrel::QubitRegister<>& engine) { return engine.GetAmplitudes(); }
inline const Eigen::VectorXcd& Amplitudes(const Vrel::QubitRegister<>& engine) { return engine.GetAmplitudes(); }
/// Seed sequence of the two 32-bit halves, low half first; no clock.
inline void Reseed(Vrel::QubitRegister<>& engine, uint64_t seed) { engine.Seed(seed); }
inline void SetMultithreading(Vrel::QubitRegister<>& engine, bool enable) { engine.SetMultithreading(enable); }
inline std::unique_ptr<Vrel::QubitRegister<>> Clone(const Vrel::QubitRegister<>& engine) { return engine.Clone(); }

// --------------------------------------------------------- density matrix

inline const Eigen::MatrixXcd& Rho(const Vrel::DensityMatrixSimulator& engine) { return engine.GetDensityMatrix(); }
inline void Reseed(Vrel::DensityMatrixSimulator& engine, uint64_t seed) { engine.Seed(seed); }
/// Both passes of a gate (columns and rows) follow the one flag.
inline void SetMultithreading(Vrel::DensityMatrixSimulator& engine, bool enable) { engine.SetMultithreading(enable); }
inline std::unique_ptr<Vrel::DensityMatrixSimulator> Clone(const Vrel::DensityMatrixSimulator& engine) {
  return engine.Clone();
}

// ------------------------------------------------------------- stabilizer

inline void Reseed(Vrel::StabilizerSimulator& engine, uint64_t seed) { engine.Seed(seed); }
inline void SetMultithreading(Vrel::StabilizerSimulator& engine, bool enable) { engine.SetMultithreading(enable); }
/// A copy of the tableau that draws the same random stream as its source.
inline std::unique_ptr<Vrel::StabilizerSimulator> CloneWithGenerator(const Vrel::StabilizerSimulator& engine) {
  auto copy = engine.Clone();
  copy->rng_ = engine.rng_;
  return copy;
}
inline std::unique_ptr<Vrel::StabilizerSimulator> Clone(const Vrel::StabilizerSimulator& engine) {
  return engine.Clone();
}
/// Hands the generator state of `from` (after it drew for `to`) back to `to`.
inline void TakeGenerator(Vrel::StabilizerSimulator& to, const Vrel::StabilizerSimulator& from) { to.rng_ = from.rng_; }

}  // namespace Simulators::Private::EngineAccess
