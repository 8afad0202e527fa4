// The built libraries: exactly their exports, bound by name at run time, and clean unloading.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

using namespace cantest;

namespace {

std::string binDir()
{
    const char *d = std::getenv("OVRA_BIN_DIR");
    return d ? d : ".";
}

std::set<std::string> dynamicExports(const std::string &path)
{
    std::set<std::string> names;
    const std::string cmd = "nm -D --defined-only '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[256];
        if (std::sscanf(line, "%63s %7s %255s", addr, type, name) == 3)
            names.insert(name);
    }
    pclose(p);
    return names;
}

const std::set<std::string> kCommon = {
    "InitCanSystem", "ReInitCanSystem", "ReInitCanClient", "GetCanStatus", "CanLogOnOff", "LogOnOff", "Write2Can",
    "ReadfCan", "ReadfCanFTime", "ReadfBuff", "ReadfBuffFTime", "WriteReadfCan", "WriteReadfCanFTime",
    "WriteReadfCanOpen", "WriteReadfCanDBTFTime", "WriteReadRTRfCan", "GetDLLVer", "SetCanTimeOut", "CanDelay",
    "CanDelayUS", "FrameRefused"};

std::set<std::string> plus(std::set<std::string> s, std::initializer_list<const char *> more)
{
    for (const char *m : more)
        s.insert(m);
    return s;
}

}  // namespace

TEST(Exports, EachLibraryExportsExactlyItsFunctions)
{
    struct Row {
        const char *file;
        std::set<std::string> names;
    } rows[] = {
        {"libovrapcan.so", plus(kCommon, {"ConnectCANHw2Driver", "InitCan", "CanRcvEvnt", "ResetCan"})},
        {"libovrascan.so", plus(kCommon, {"ConnectCANHw2Driver", "InitCan", "CanRcvEvnt"})},
        {"libovracanv.so", plus(kCommon, {"InitCanPCI", "ResetCan"})},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        const auto got = dynamicExports(binDir() + "/" + r.file);
        ASSERT_FALSE(got.empty()) << "cannot list " << r.file;
        EXPECT_EQ(got, r.names);
    }
}

// The library as the desk program uses it: loaded by full path, bound by name, and unloaded
// while its receive thread still runs (no release call before dlclose).
TEST(Exports, LoadedLibrariesWorkAndUnloadWithTheThreadRunning)
{
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    struct Row {
        const char *file;
        const char *init;
        const char *version;
    } rows[] = {
        {"libovrapcan.so", "InitCan", "2.65p"},
        {"libovrascan.so", "InitCan", "1.02s"},
        {"libovracanv.so", "InitCanPCI", "2.65p"},
        {"libovrapcan.so", "InitCan", "2.65p"},  // loaded a second time after unloading
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        void *h = dlopen((binDir() + "/" + r.file).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(h) << dlerror();
        auto init = reinterpret_cast<PFN_InitCan>(dlsym(h, r.init));
        auto writeRead = reinterpret_cast<PFN_WriteReadfCan>(dlsym(h, "WriteReadfCan"));
        auto version = reinterpret_cast<PFN_GetDLLVer>(dlsym(h, "GetDLLVer"));
        auto setTimeOut = reinterpret_cast<PFN_SetCanTimeOut>(dlsym(h, "SetCanTimeOut"));
        ASSERT_TRUE(init && writeRead && version && setTimeOut);
        EXPECT_STREQ(version(), r.version);
        char name[64] = "ovradesk";
        ASSERT_TRUE(init(0, 125, 0, name)) << name;
        setTimeOut(250);  // slow sanitizer builds
        CanMsg m = msg({0xC0});
        char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        EXPECT_TRUE(writeRead(0x209, &m, t));
        EXPECT_EQ(m.data[0], 0xC0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dlclose(h), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// Inside a program that has its own application object and event loop on the main thread.
TEST(Exports, WorksBesideTheHostsApplicationObject)
{
    static int argc = 1;
    static char arg0[] = "host";
    static char *argv[] = {arg0, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    void *h = dlopen((binDir() + "/libovrapcan.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(h) << dlerror();
    auto init = reinterpret_cast<PFN_InitCan>(dlsym(h, "InitCan"));
    auto writeRead = reinterpret_cast<PFN_WriteReadfCan>(dlsym(h, "WriteReadfCan"));
    auto release = reinterpret_cast<PFN_ReInitCanClient>(dlsym(h, "ReInitCanClient"));
    char name[64] = "ovradesk";
    ASSERT_TRUE(init(0, 125, 0, name)) << name;
    // The host's loop runs meanwhile; the library does not depend on it.
    bool ok = false;
    QTimer::singleShot(0, [&] {
        CanMsg m = msg({0xC0});
        char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        ok = writeRead(0x209, &m, t) || writeRead(0x209, &m, t);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(ok);
    EXPECT_EQ(QCoreApplication::instance(), app.get()) << "no second application object";
    char own[] = "ovradesk";
    release(0, own);
    EXPECT_EQ(dlclose(h), 0);
}
