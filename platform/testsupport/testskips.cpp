// Linked into every test program: a program whose tests all passed but some were skipped ends with
// kSkippedExit, which CTest reports as "Skipped" (the test's SKIP_RETURN_CODE) instead of "Passed", so that a
// skip shows in every summary rather than passing unseen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

constexpr int kSkippedExit = 77;

class SkipsShowInTheExitCode : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest &unit) override
    {
        if (!unit.Passed() || unit.skipped_test_count() == 0)
            return;
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // No return through main: the result printer and the XML report have finished (end events reach the
        // listeners in reverse order, and this one comes before them), and nothing after the tests counts.
        std::_Exit(kSkippedExit);
    }
};

// Put before the result printer, so that the printer has written its summary with the skipped tests' names
// when this listener ends the program.
const bool g_installed = [] {
    ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener *printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new SkipsShowInTheExitCode);
    if (printer)
        listeners.Append(printer);
    return true;
}();

}  // namespace
