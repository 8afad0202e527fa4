// Test entry: the core needs no widgets, so a QCoreApplication; settings kept in the test's own folder.
#include <QCoreApplication>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

int main(int argc, char **argv) {
    std::string tmp = std::getenv("OVRA_TEST_TMP") ? std::getenv("OVRA_TEST_TMP") : "/tmp/lvcore_test";
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("OVRA_CONFIG_DIR", tmp.c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
