// The QuEST wrapper loader against our stand-in library and its test
// variants. The holder and the first-attempt flag are process-wide, so every
// scenario runs in a child process of its own (a death test in the
// re-executing style, which starts the child afresh instead of forking a
// parent that may already hold a library).

#include "simulators/private/quest_lib_sim.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "simulators/private/quest_simulator.h"
#include "simulators/private/zendra_simulator.h"

namespace {

using Simulators::GetQuestLibrary;
using Simulators::InitQuestLibrary;
using Simulators::InitQuestLibraryFrom;
using Simulators::IsQuestAvailable;
using Simulators::Private::QuestSimulator;

// The variant libraries are built beside the test executables.
std::string VariantPath(const std::string& variant) {
  return Utils::Library::OwnDirectory() + "quest_variants/" + variant + "/libtavrinquest.so";
}

// Ends the child: 0 when every check passed. A failed check names itself on
// the error stream, which the death test's pattern then no longer matches.
void Finish(bool ok) { std::_Exit(ok ? 0 : 1); }

#define CHILD_CHECK(condition)                               \
  do {                                                       \
    if (!(condition)) {                                      \
      std::cerr << "check failed: " #condition << std::endl; \
      Finish(false);                                         \
    }                                                        \
  } while (0)

class QuestLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuestLoaderTest, LibraryBesideTheExecutableLoadsOnceAndStaysLoaded) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(!IsQuestAvailable());
        CHILD_CHECK(!GetQuestLibrary());
        CHILD_CHECK(Simulators::QuestLibraryPath() == Utils::Library::OwnDirectory() + "libtavrinquest.so");
        CHILD_CHECK(InitQuestLibrary());
        CHILD_CHECK(IsQuestAvailable());
        auto first = GetQuestLibrary();
        CHILD_CHECK(!InitQuestLibrary());  // a second call after a success
        CHILD_CHECK(GetQuestLibrary() == first);
        CHILD_CHECK(IsQuestAvailable());
        Finish(true);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(QuestLoaderTest, AbsentLibraryIsReportedOnTheFirstAttemptOnly) {
  EXPECT_EXIT(
      {
        const std::string missing = Utils::Library::OwnDirectory() + "no_such_directory/libtavrinquest.so";
        CHILD_CHECK(!InitQuestLibraryFrom(missing));
        CHILD_CHECK(!InitQuestLibraryFrom(missing));
        CHILD_CHECK(!IsQuestAvailable());
        CHILD_CHECK(!GetQuestLibrary());
        Finish(true);
      },
      // Regression: the line gave errno, which the loader does not set ("error
      // code: 0"); it now carries the loader's own text, file and reason.
      ::testing::ExitedWithCode(0),
      "^Library: Unable to load library, error code: /[^\n]*/no_such_directory/libtavrinquest\\.so: "
      "cannot open shared object file: No such file or directory\n$");
}

TEST_F(QuestLoaderTest, AFailedAttemptLeavesTheHolderEmptyForALaterOne) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(!InitQuestLibraryFrom("/nonexistent/libtavrinquest.so"));
        CHILD_CHECK(InitQuestLibrary());
        CHILD_CHECK(IsQuestAvailable());
        Finish(true);
      },
      ::testing::ExitedWithCode(0),
      "^Library: Unable to load library, error code: /nonexistent/libtavrinquest\\.so: [^\n]+\n$");
}

// A file that exists but is no library: the line says what the loader found
// wrong with it, not a number.
TEST_F(QuestLoaderTest, AFileThatIsNoLibraryIsReportedWithTheLoadersReason) {
  const std::string path = ::testing::TempDir() + "tavrin_not_a_library.so";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is text, not a shared object\n", file);
    std::fclose(file);
  }
  EXPECT_EXIT(
      {
        Utils::Library library;
        CHILD_CHECK(!library.Init(path.c_str()));
        CHILD_CHECK(!library.IsLoaded());
        Finish(true);
      },
      ::testing::ExitedWithCode(0),
      "^Library: Unable to load library, error code: /[^\n]*tavrin_not_a_library\\.so: "
      "(invalid ELF header|file too short)\n$");
  std::remove(path.c_str());
}

// Safe form: a bare name would be looked up through the loader's search
// order (LD_LIBRARY_PATH, run paths, system directories); only absolute
// paths are loaded. A library every process has proves the refusal is not a
// missing file.
TEST_F(QuestLoaderTest, BareAndRelativeNamesAreNeverLoaded) {
  EXPECT_EXIT(
      {
        Utils::Library libc;
        CHILD_CHECK(!libc.Init("libc.so.6"));
        CHILD_CHECK(!libc.IsLoaded());
        Utils::Library relative;
        relative.SetMuted(true);
        CHILD_CHECK(!relative.Init("./libtavrinquest.so"));
        CHILD_CHECK(!relative.Init(nullptr));
        CHILD_CHECK(!InitQuestLibraryFrom("libtavrinquest.so"));
        Finish(true);
      },
      ::testing::ExitedWithCode(0),
      "^Library: Unable to load library, error code: libc\\.so\\.6: not an absolute path, refused\n"
      "Library: Unable to load library, error code: libtavrinquest\\.so: not an absolute path, refused\n$");
}

TEST_F(QuestLoaderTest, MissingEntryPointIsReportedAndEveryGateStillWorks) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(InitQuestLibraryFrom(VariantPath("missing_apply_ct")));
        CHILD_CHECK(IsQuestAvailable());
        QuestSimulator sim;
        sim.AllocateQubits(3);
        sim.Initialize();
        sim.ApplyH(0);
        sim.ApplyCX(0, 1);
        sim.ApplyCCX(0, 1, 2);
        sim.ApplyCSwap(2, 0, 1);
        sim.ApplyCU(1, 2, 0.3, 0.2, 0.1, 0.4);
        sim.ApplyT(2);
        CHILD_CHECK(std::abs(sim.Probability(0) - 0.5) < 1e-12);
        Finish(true);
      },
      ::testing::ExitedWithCode(0), "^QuestLibSim: Unable to load function, line #: [0-9]+, error code: [0-9]+\n$");
}

TEST_F(QuestLoaderTest, MissingInitializeLeavesTheHolderEmpty) {
  EXPECT_EXIT(
      {
        CHILD_CHECK(!InitQuestLibraryFrom(VariantPath("missing_initialize")));
        CHILD_CHECK(!IsQuestAvailable());
        CHILD_CHECK(!GetQuestLibrary());
        // A simulator made now has no library to use.
        QuestSimulator sim;
        sim.AllocateQubits(1);
        sim.Initialize();
        try {
          sim.ApplyX(0);
          Finish(false);
        } catch (const std::runtime_error& e) {
          CHILD_CHECK(std::string(e.what()) == "QuestLibSim: Unable to apply X gate");
        }
        Finish(true);
      },
      ::testing::ExitedWithCode(0), "^QuestLibSim: Unable to load function, line #: [0-9]+, error code: [0-9]+\n$");
}

// Amplitudes of a wrapper that exchanges floats, against our state vector.
void CompareSinglePrecisionAmplitudes() {
  CHILD_CHECK(InitQuestLibraryFrom(VariantPath("single_precision")));
  QuestSimulator quest;
  Simulators::Private::ZendraSimulator zendra;
  for (Simulators::ISimulator* sim :
       {static_cast<Simulators::ISimulator*>(&quest), static_cast<Simulators::ISimulator*>(&zendra)}) {
    sim->AllocateQubits(3);
    sim->Initialize();
    sim->ApplyH(0);
    sim->ApplyRy(1, 0.7);
    sim->ApplyCU(0, 2, 0.4, 0.3, -0.2, 0.1);
    sim->ApplyT(1);
  }
  const auto probabilities = quest.AllProbabilities();
  CHILD_CHECK(probabilities.size() == 8);
  for (uint64_t i = 0; i < 8; ++i) {
    const std::complex<double> a = quest.Amplitude(i);
    const std::complex<double> b = zendra.Amplitude(i);
    // The same values to float precision, and exactly the widened floats.
    CHILD_CHECK(std::abs(a - b) < 1e-6);
    CHILD_CHECK(static_cast<double>(static_cast<float>(a.real())) == a.real());
    CHILD_CHECK(static_cast<double>(static_cast<float>(a.imag())) == a.imag());
    CHILD_CHECK(std::abs(probabilities[i] - std::norm(b)) < 1e-6);
  }
  Finish(true);
}

TEST_F(QuestLoaderTest, SinglePrecisionAmplitudesAreWidenedToDoubles) {
  EXPECT_EXIT(CompareSinglePrecisionAmplitudes(), ::testing::ExitedWithCode(0), "^$");
}

// Every call operation checks the initialised flag and its entry point.
void RefuseEveryCallWithoutALibrary() {
  Simulators::QuestLibSim library;  // nothing loaded
  struct Case {
    const char* message;
    void (*call)(const Simulators::QuestLibSim&);
  };
  const Case cases[] = {
      {"QuestLibSim: Unable to create simulator", [](const auto& l) { l.CreateSimulator(1); }},
      {"QuestLibSim: Unable to destroy simulator", [](const auto& l) { l.DestroySimulator(1); }},
      {"QuestLibSim: Unable to clone simulator", [](const auto& l) { l.CloneSimulator(nullptr); }},
      {"QuestLibSim: Unable to get simulator", [](const auto& l) { l.GetSimulator(1); }},
      {"QuestLibSim: Unable to get outcome probability", [](const auto& l) { l.GetOutcomeProbability(nullptr, 0); }},
      {"QuestLibSim: Unable to get expectation value", [](const auto& l) { l.GetExpectationValue(nullptr, "Z"); }},
      {"QuestLibSim: Unable to measure qubits", [](const auto& l) { l.MeasureQubits(nullptr, nullptr, 0); }},
      {"QuestLibSim: Unable to measure qubit", [](const auto& l) { l.Measure(nullptr, 0, 0.5); }},
      {"QuestLibSim: Unable to apply P gate", [](const auto& l) { l.ApplyP(nullptr, 0, 0.1); }},
      {"QuestLibSim: Unable to apply SxDg gate", [](const auto& l) { l.ApplySxDg(nullptr, 0); }},
      {"QuestLibSim: Unable to apply CCX gate", [](const auto& l) { l.ApplyCCX(nullptr, 0, 1, 2); }},
      {"QuestLibSim: Unable to get amplitudes",
       [](const auto& l) {
         std::vector<std::complex<double>> v(2);
         l.GetAmplitudes(nullptr, v);
       }},
      {"QuestLibSim: Unable to get amplitude",
       [](const auto& l) {
         std::complex<double> a;
         l.GetAmplitude(nullptr, 0, a);
       }},
  };
  for (const Case& c : cases) {
    try {
      c.call(library);
      Finish(false);
    } catch (const std::runtime_error& e) {
      CHILD_CHECK(std::string(e.what()) == c.message);
    }
  }
  Finish(true);
}

TEST_F(QuestLoaderTest, CallsBeforeInitialisationAreRefusedWithoutCallingTheWrapper) {
  EXPECT_EXIT(RefuseEveryCallWithoutALibrary(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
