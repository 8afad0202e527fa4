// The service dialogs against simulated modules through the real CAN library: the simulated bus, the
// window doubles the dialogs find their modules in, the first command-line parameter and the test base.
#pragma once

#include "objbus.h"

#include "service/confighvm.h"
#include "service/hwcvlimit.h"
#include "service/initordsk.h"
#include "service/polswitch.h"
#include "service/supply.h"
#include "service/usrnomdefn.h"

#include "access/cinit.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "families/classic.h"
#include "families/iocard.h"
#include "families/objectset.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>

using namespace objbus;
using hvsim::Frame;

namespace servicetest {

// Holds the state that all service dialog tests share and the base class that resets it before
// each test. A test binds a module object to a window double; the dialog finds it there, and its
// requests go over the simulated bus to the device whose address the identifier carries. The
// bench, the window doubles and the parameter array outlive a single test, so SetUp has to clear
// what the previous test left in them. Tests then compare dialog texts and the frames that
// settledFrames returns.
inline char g_noWord[] = "none";
// The application is constructed on this very array, and Qt keeps using the argv it was given, so
// the array must live as long as the application.
inline char *g_argv[] = {const_cast<char *>("hvservice_test"), g_noWord, nullptr};

// The first command-line parameter as the dialogs read it (hidden words).
inline void setFirstParameter(const char *word)
{
    // Static, because g_argv keeps a bare pointer into this string; the next call overwrites the
    // word.
    static std::string kept;
    kept = word;
    g_argv[1] = kept.data();
}

// Address 8 gives 0x200 | 0x40 = 0x240. The low three bits stay zero, and tests set them to pick
// related identifiers such as idOf(8) | 1.
constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// Devices, in description order.
enum Dev { Classic16 = 0, Classic16Old, Class1Old, Class7, IoCard, Sixteen21, Cls20, Class6Zero, NegativeVme };
// The position of a line is the index that Dev names and dev() takes, so both must change
// together. Addresses do not follow that order: IoCard is index 4 at address 8, Class6Zero is
// index 7 at address 5.
inline const char *kDescription =
    "module address=1 class=0 channels=16 vnom=3000 inom=3000 release=3.21 hwvlimit=25000 hwilimit=50000 temperature=253\n"
    "module address=2 class=0 channels=16 vnom=3000 inom=3000 release=2.05\n"
    "module address=3 class=1 channels=8 vnom=3000 inom=3000 release=2.10\n"
    "module address=4 class=7 channels=8 vnom=4000 inom=2000 hwvlimit=1234567 hwilimit=7654321\n"
    "module address=8 class=4 channels=16 vnom=3000 inom=3000\n"
    "module address=9 class=21 channels=16 vnom=3000 inom=3000 hwvlimit=99.6 hwclimit=50.2\n"
    "module address=6 class=20 channels=8 vnom=3000 inom=3000\n"
    "module address=5 class=6 channels=8 vnom=0 inom=3000\n"
    "module address=7 class=24 channels=8 vnom=3000 inom=3000 chvnom=-3000\n";

// Window doubles for the classic families (the object-set ones come with the bench).
inline FakeWindow g_classicWindows[6];
// Runs parallel to g_classicWindows: the id at index i belongs to the double at index i, both in
// SetUp and in window().
inline const ModuleWindowId kClassicIds[6] = {ModuleWindowId::HV638xxx, ModuleWindowId::HV639xxx, ModuleWindowId::HV639xx3,
                                       ModuleWindowId::HV650xxx, ModuleWindowId::HV658xxx, ModuleWindowId::HV613xxx};

inline FakeWindow &window(ModuleWindowId id)
{
    if (id == ModuleWindowId::HV690xxx)
        return Bench::instance->windows[0];
    if (id == ModuleWindowId::HV638xxxf)
        return Bench::instance->windows[1];
    for (int i = 0; i < 6; ++i)
        if (kClassicIds[i] == id)
            return g_classicWindows[i];
    // The function returns a reference, so an id without a double has nothing to return and ends
    // the run.
    std::abort();
}

// A missing child fails the test without stopping it, and the caller then gets null.
template <class T>
T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
}

// Matches the whole identifier, so frames on idOf(n) | 1 or | 2 need a call of their own. Bus
// order is kept.
inline std::vector<Frame> framesOn(const std::vector<Frame> &frames, uint16_t id)
{
    std::vector<Frame> out;
    for (const Frame &f : frames)
        if (f.id == id)
            out.push_back(f);
    return out;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = Bench::instance;
        b->prompt.clear();
        // An empty handler removes the automatic answers an earlier test may have installed.
        b->prompt.setMessageHandler({});
        for (int i = 0; i < 6; ++i)
            Services::setModuleWindow(kClassicIds[i], &g_classicWindows[i]);
        // bind() stores pointers to modules that belong to one test; without this reset a double
        // would still point to a destroyed object.
        for (auto &w : g_classicWindows)
            w.module = nullptr, w.timer.enabled = true;
        for (auto &w : b->windows)
            w.module = nullptr, w.timer.enabled = true;
        setFirstParameter("none");
        hvcontrol::ServiceDialog::setWaitDivisor(50);
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        // Must be read before the change of directory below, since TearDown returns to it.
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        // Gives late frames of the previous test time to arrive, so that the clearing of the queue
        // catches them too.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        RxQueue.clear();
        b->bus->node().setTracing(true);
        settledFrames();  // drop what earlier steps sent
    }
    // Leaves the temporary directory before m_dir is destroyed, as some platforms refuse to remove
    // a current directory.
    void TearDown() override { QDir::setCurrent(m_oldDir); }

    template <class M>
    void bind(M &m, int address, uint8_t deviceClass, ModuleWindowId windowId)
    {
        // The window double only borrows the module, which must therefore outlive every dialog
        // action that looks it up.
        m.SetIdentifier(idOf(address));
        m.SetDeviceClass(deviceClass);
        window(windowId).module = &m;
    }
    void writeFile(const QString &relative, const QByteArray &text)
    {
        // Relative paths land in the test's temporary directory, and missing parent directories
        // are created first.
        QDir().mkpath(QFileInfo(relative).path());
        QFile f(relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    template <class T>
    void dev(int index, const std::function<void(T &)> &fn)
    {
        // T cannot be deduced from a lambda, so callers name it, and it must fit the device at
        // that index.
        b->bus->withDevice<T>(size_t(index), fn);
    }
    // Frames the program sent once the simulator took them in.
    std::vector<Frame> settledFrames() { return programFramesUpToMarker(); }

    Bench *b = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

}  // namespace servicetest
