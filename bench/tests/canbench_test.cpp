// canbench measures against references it starts itself: when one of them does not start, the run fails
// and says why instead of printing a ratio of nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

TEST(CanBench, FailsNamingTheReasonWhenTheSimulatorDoesNotStart)
{
    const char *bin = std::getenv("OVRA_BIN_DIR");
    const char *tmp = std::getenv("OVRA_TEST_TMP");
    ASSERT_TRUE(bin && tmp);
    // The benchmark and the library it loads from its own folder, without the simulator beside them.
    const fs::path dir = fs::path(tmp) / "nosimulator";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char *file : {"canbench", "libovrapcan.so"})
        fs::copy_file(fs::path(bin) / file, dir / file);
    const std::string command = (dir / "canbench").string() + " --rounds 10 --paced 100 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string output;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        output.append(buf, n);
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("canbench: no figure: paced: hvsim did not start"), std::string::npos) << output;
    EXPECT_EQ(output.find("paced CPU per request, ratio"), std::string::npos) << output;
    // The figures it could measure are still there.
    EXPECT_NE(output.find("ratio library / bare: "), std::string::npos) << output;
}
