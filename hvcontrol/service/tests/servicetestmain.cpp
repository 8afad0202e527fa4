// The start of the service dialog tests: the application with the first command-line parameter the
// dialogs read, and the simulated bus.
#include "servicefixture.h"

using namespace servicetest;

Bench *Bench::instance = nullptr;

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Hidden words are checked against the defaults, never against a settings file of the machine.
    QTemporaryDir config;
    qputenv("OVRA_CONFIG_DIR", config.path().toLocal8Bit());
    int qargc = 2;
    QApplication app(qargc, g_argv);
    ::testing::AddGlobalTestEnvironment(new Bench(kDescription));
    return RUN_ALL_TESTS();
}
