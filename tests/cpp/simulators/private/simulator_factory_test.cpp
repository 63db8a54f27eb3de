/*
 * Checks which simulator the factory builds for each pairing of simulator type and simulation
 * type, including raw values outside the enums. Every table row runs through both Create and
 * CreateUnique; Try turns each result into an Outcome (class, method, or exception type and text)
 * so the two are compared against the same expected row. Further tests drive the returned
 * simulators through a small circuit. The QuEST case runs in a child process because the library
 * holder is process-wide, and the table itself expects that library to be unloaded here.
 */
#include "simulators/private/simulator_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "simulators/private/composite_simulator.h"
#include "simulators/private/quest_lib_sim.h"
#include "simulators/private/quest_simulator.h"
#include "simulators/private/zendra_simulator.h"

namespace {

using Simulators::SimulationType;
using Simulators::SimulatorFactory;
using Simulators::SimulatorType;

// Casting raw ints lets the table name values the enums do not list, such as -1, 9 or 42.
SimulatorType Sim(int v) { return static_cast<SimulatorType>(v); }
SimulationType Method(int v) { return static_cast<SimulationType>(v); }

// What the factory gives for one combination: the class and method of the
// simulator, or the type and exact text of the exception.
struct Outcome {
  bool zendra = false;
  bool composite = false;
  // Stays -1 when creation throws or yields a null pointer.
  int method = -1;
  std::string error_type;
  std::string message;
};

template <class Make>
Outcome Try(Make make) {
  // A null simulator returns this default Outcome: not Zendra, not composite, no error text. Only
  // invalid_argument and runtime_error are caught; any other exception escapes and fails the test.
  Outcome out;
  try {
    auto simulator = make();
    if (!simulator) return out;
    out.zendra = dynamic_cast<Simulators::Private::ZendraSimulator*>(simulator.get()) != nullptr;
    out.composite = dynamic_cast<Simulators::Private::CompositeSimulator*>(simulator.get()) != nullptr;
    out.method = static_cast<int>(simulator->GetSimulationType());
    // The configuration checks below apply only to Zendra simulators.
    if (!out.zendra) return out;
    EXPECT_EQ(simulator->GetType(), SimulatorType::Zendra);
    // Only "method" is set, and it is never stored.
    EXPECT_TRUE(simulator->GetConfigurationMap().empty());
    // The reported method is compared with the name derived from the simulation type, since the
    // map is expected to stay empty.
    EXPECT_EQ(simulator->GetConfiguration("method"), Simulators::GetMethodName(simulator->GetSimulationType()));
    EXPECT_EQ(simulator->GetNumberOfQubits(), 0u);
  } catch (const std::invalid_argument& e) {
    out.error_type = "invalid_argument";
    out.message = e.what();
  } catch (const std::runtime_error& e) {
    out.error_type = "runtime_error";
    out.message = e.what();
  }
  return out;
}

// Expected result for one table entry. Whether the simulator is composite is not stored here; it
// is derived from simulator == 1.
struct Row {
  int simulator;
  int method;
  bool zendra;
  const char* error_type;
  const char* message;
};

// Type 0 accepts methods 0 to 8 and rejects 9 and -1. Type 1 accepts any method, even 42. Type 3
// rejects methods 2 and 7 before it looks at the library, and for method 0 reports that the
// library is not loaded.
constexpr Row kTable[] = {
    {0, 0, true, "", ""},
    {0, 1, true, "", ""},
    {0, 2, true, "", ""},
    {0, 3, true, "", ""},
    {0, 4, true, "", ""},
    {0, 5, true, "", ""},
    {0, 6, true, "", ""},
    {0, 7, true, "", ""},
    {0, 8, true, "", ""},
    {0, 9, false, "invalid_argument", "Simulation Type not supported for Zendra"},
    {0, -1, false, "invalid_argument", "Simulation Type not supported for Zendra"},
    {1, 0, false, "", ""},
    {1, 1, false, "", ""},
    {1, 42, false, "", ""},
    {3, 2, false, "invalid_argument", "Simulation Type not supported for Quest Simulator"},
    {3, 7, false, "invalid_argument", "Simulation Type not supported for Quest Simulator"},
    {3, 0, false, "runtime_error", "QuEST library is not loaded; call init_quest() first"},
    {2, 0, false, "invalid_argument", "Simulator Type not supported"},
    {2, 7, false, "invalid_argument", "Simulator Type not supported"},
    {4, 0, false, "invalid_argument", "Simulator Type not supported"},
    {-1, 0, false, "invalid_argument", "Simulator Type not supported"},
};

TEST(SimulatorFactory, CombinationTable) {
  for (const Row& row : kTable) {
    const auto shared = Try([&] { return SimulatorFactory::Create(Sim(row.simulator), Method(row.method)); });
    const auto unique = Try([&] { return SimulatorFactory::CreateUnique(Sim(row.simulator), Method(row.method)); });
    // Create and CreateUnique must agree on every field for the same row.
    for (const Outcome& out : {shared, unique}) {
      SCOPED_TRACE("simulator " + std::to_string(row.simulator) + " method " + std::to_string(row.method));
      EXPECT_EQ(out.zendra, row.zendra);
      EXPECT_EQ(out.composite, row.simulator == 1);
      EXPECT_EQ(out.error_type, row.error_type);
      EXPECT_EQ(out.message, row.message);
      if (row.zendra) {
        // The method is compared only for Zendra rows; for other rows it is left unchecked.
        EXPECT_EQ(out.method, row.method);
      }
    }
  }
}

TEST(SimulatorFactory, ZendraSimulatorIsReadyForQubits) {
  auto simulator = SimulatorFactory::Create(SimulatorType::Zendra, SimulationType::DensityMatrix);
  EXPECT_EQ(simulator->GetConfiguration("method"), "density_matrix");
  simulator->AllocateQubits(2);
  simulator->Initialize();
  simulator->ApplyH(0);
  EXPECT_NEAR(simulator->Probability(1), 0.5, 1e-12);
  // Not throwing shows that Create hands back an object owned by a shared_ptr.
  EXPECT_NO_THROW(simulator->shared_from_this());

  auto unique = SimulatorFactory::CreateUnique(SimulatorType::Zendra, SimulationType::Statevector);
  unique->AllocateQubits(1);
  unique->Initialize();
  unique->ApplyX(0);
  EXPECT_EQ(unique->Probability(1), 1.0);
}

TEST(SimulatorFactory, CompositeOfZendraPartsWhateverTheSimulationType) {
  // The composite simulator ignores the requested type and reports Statevector.
  auto composite = SimulatorFactory::CreateUnique(SimulatorType::CompositeZendra, SimulationType::MatrixProductState);
  EXPECT_EQ(composite->GetType(), SimulatorType::CompositeZendra);
  EXPECT_EQ(composite->GetSimulationType(), SimulationType::Statevector);
  EXPECT_TRUE(composite->IsZendraBased());
  composite->AllocateQubits(2);
  composite->Initialize();
  composite->ApplyH(0);
  composite->ApplyCX(0, 1);
  EXPECT_NEAR(composite->Probability(3), 0.5, 1e-12);
}

// Once the library is loaded (in a child process, as the holder is
// process-wide) QuestSim gives a QuEST simulator; the refusal of other
// simulation types stays.
void CreateQuestSimulatorsOnceLoaded() {
  // Each distinct exit code names the step that failed: 2 loading, 3 wrong class, 4 wrong
  // probability, 5 Stabilizer accepted.
  if (!Simulators::InitQuestLibrary()) std::_Exit(2);
  auto shared = SimulatorFactory::Create(SimulatorType::QuestSim, SimulationType::Statevector);
  auto unique = SimulatorFactory::CreateUnique(SimulatorType::QuestSim, SimulationType::Statevector);
  for (Simulators::ISimulator* sim : {shared.get(), unique.get()}) {
    if (dynamic_cast<Simulators::Private::QuestSimulator*>(sim) == nullptr) std::_Exit(3);
    sim->AllocateQubits(1);
    sim->Initialize();
    sim->ApplyX(0);
    if (sim->Probability(1) != 1.0) std::_Exit(4);
  }
  try {
    SimulatorFactory::Create(SimulatorType::QuestSim, SimulationType::Stabilizer);
    std::_Exit(5);
  } catch (const std::invalid_argument&) {
  }
  std::_Exit(0);
}

TEST(SimulatorFactory, QuestSimulatorOnceTheLibraryIsLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The "^$" pattern also requires that the child writes nothing to stderr.
  EXPECT_EXIT(CreateQuestSimulatorsOnceLoaded(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
