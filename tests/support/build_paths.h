#pragma once
// Where this build keeps the programs the tests run and where the sources
// keep the bench presets. The paths live in one generated file
// (build_paths.cpp in the build tree), so that no other translation unit of
// the tests carries a path of this clone and the compiler cache serves a
// clone anywhere on the machine.
#include <string>

namespace kiv::test::build {

const std::string& BinDir();          // the built programs and stand-in libraries
const std::string& BenchTool();       // kiv-bench
const std::string& FixtureTool();     // kiv-fixture
const std::string& PresetDir();       // bench/presets of the sources
const std::string& TestSourceDir();   // tests/ of the sources (golden files)
const std::string& ProgramDir();      // where kiv_tool lies
const std::string& QtLsanSuppressions();
const std::string& LogWriter();       // kiv_test_logwriter
const std::string& BenchWorker();     // kiv_test_benchworker

}  // namespace kiv::test::build

#define KIV_BIN_DIR (::kiv::test::build::BinDir())
#define KIV_BENCH_TOOL (::kiv::test::build::BenchTool())
#define KIV_FIXTURE_TOOL (::kiv::test::build::FixtureTool())
#define KIV_PRESET_DIR (::kiv::test::build::PresetDir())
#define KIV_TEST_SOURCE_DIR (::kiv::test::build::TestSourceDir())
#define KIV_PROGRAM_DIR (::kiv::test::build::ProgramDir())
#define KIV_QT_LSAN_SUPPRESSIONS (::kiv::test::build::QtLsanSuppressions())
#define KIV_LOG_WRITER (::kiv::test::build::LogWriter())
#define KIV_BENCH_WORKER (::kiv::test::build::BenchWorker())
