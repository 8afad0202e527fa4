// The built libraries: exactly their exports, bound by name at run time, and clean unloading.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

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

// The dynamic symbols of a built file that it defines (its exports), or that it takes from other libraries
// (each with the version it is bound to: "name@version").
std::set<std::string> dynamicSymbols(const std::string &path, bool defined)
{
    std::set<std::string> names;
    const std::string cmd =
        std::string("nm -D ") + (defined ? "--defined-only" : "--undefined-only") + " '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        const std::string text = line;
        const size_t end = text.find_last_not_of(" \t\n");
        const size_t start = end == std::string::npos ? end : text.find_last_of(" \t", end);
        if (end != std::string::npos && start != std::string::npos)
            names.insert(text.substr(start + 1, end - start));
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
        const auto got = dynamicSymbols(binDir() + "/" + r.file, true);
        ASSERT_FALSE(got.empty()) << "cannot list " << r.file;
        EXPECT_EQ(got, r.names);
    }
}

// Only Qt's public API: a symbol of Qt's private API is bound to the exact Qt release that was built against,
// and a host with another one would not load the library or program at all.
TEST(Exports, LibrariesAndProgramsTakeNoPrivateQtSymbol)
{
    char self[4096] = {};  // this program: the transport linked in statically, as in the simulator
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string dir = binDir();
    for (const std::string file : {dir + "/libovrapcan.so", dir + "/libovrascan.so", dir + "/libovracanv.so",
                                   dir + "/hvsim", dir + "/ovradesk", std::string(self)}) {
        SCOPED_TRACE(file);
        const auto taken = dynamicSymbols(file, false);
        const auto fromQt = [](const std::string &n) { return n.find("@Qt_6") != n.npos; };
        ASSERT_TRUE(std::any_of(taken.begin(), taken.end(), fromQt)) << "cannot list the Qt symbols of " << file;
        for (const std::string &name : taken)
            EXPECT_EQ(name.find("PRIVATE_API"), std::string::npos) << name;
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

// A host that makes its application object while a library it opened without one is open, and drops it again
// before closing the library: the library works beside the host's object, closes and unloads without any, and
// opened again it works as in a host that never had one.
TEST(Exports, OutlivesAnApplicationObjectTheHostMakesAndDropsWhileOpen)
{
    hvsim::SimBus bus("generic address=1 class=6 logon=off\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    struct Library {
        void *h = nullptr;
        PFN_WriteReadfCan writeRead = nullptr;
        PFN_ReInitCanClient release = nullptr;
        bool open()
        {
            h = dlopen((binDir() + "/libovrapcan.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            auto init = h ? reinterpret_cast<PFN_InitCan>(dlsym(h, "InitCan")) : nullptr;
            writeRead = h ? reinterpret_cast<PFN_WriteReadfCan>(dlsym(h, "WriteReadfCan")) : nullptr;
            release = h ? reinterpret_cast<PFN_ReInitCanClient>(dlsym(h, "ReInitCanClient")) : nullptr;
            char name[64] = "ovradesk";
            return init && writeRead && release && init(0, 125, 0, name);
        }
        bool answered()
        {
            CanMsg m = msg({0xC0});
            char t[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
            return writeRead(0x209, &m, t) || writeRead(0x209, &m, t);
        }
        bool close()
        {
            char own[] = "ovradesk";
            release(0, own);
            const auto start = std::chrono::steady_clock::now();
            return dlclose(h) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
        }
    } lib;
    ASSERT_TRUE(lib.open());
    EXPECT_TRUE(lib.answered());
    {
        static int argc = 1;
        static char arg0[] = "host";
        static char *argv[] = {arg0, nullptr};
        QCoreApplication app(argc, argv);
        EXPECT_EQ(QCoreApplication::instance(), &app);
        bool ok = false;
        QTimer::singleShot(0, [&] {
            ok = lib.answered();
            QCoreApplication::quit();
        });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(lib.close());
    ASSERT_TRUE(lib.open());
    EXPECT_TRUE(lib.answered());
    EXPECT_TRUE(lib.close());
}
