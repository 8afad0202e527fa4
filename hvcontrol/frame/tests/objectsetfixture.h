// The object-set windows (16-channel and VME) against the simulator: the bus, the display table, the
// dialogs the windows open, and the fixture that starts the program and opens a window from the map.
#pragma once

#include "formfixture.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "families/objsetboot.h"
#include "service/flashzxt.h"
#include "families/objectset.h"
#include "frame/modulemap.h"
#include "hvsim/simbus.h"
#include "ui/cmdline.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/vmecanhviset12ch.h"

#include "platform/support/settings.h"

#include <QApplication>
#include <QDir>
#include <QToolButton>
#include <QDialog>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <bit>
#include <cstring>

namespace objectsettest {

using frametest::refusalText;

using namespace hvcontrol;
using frametest::waitFor;
using hvsim::ObjectSetModule;

// Devices in order: 0 class 21 @17 (16 channels), 1 class 21 @19 (12 channels), 2 class 24 @18 (8 channels),
// 3 class 23 @20 (12 channels, kV), 4 class 0 @7 (classic).
inline const char *kBus = "module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
                   "module address=19 class=21 channels=12 vnom=3000 inom=3000\n"
                   "module address=18 class=24 channels=8  vnom=6000 inom=1000\n"
                   "module address=20 class=23 channels=12 vnom=6000 inom=1000\n"
                   "module address=7  class=0  channels=16 vnom=3000 inom=1000 ramp=instant\n";

// The display table the tests run with: V for classes 21 and 24, kV for class 23, mA for all three.
inline const char *kResCfg = "[voltage]\nclass 21 digits 5 V\nclass 24 digits 5 V\nclass 23 digits 4 kV\n"
                      "[current]\nclass 21 digits 4 mA\nclass 24 digits 4 mA\nclass 23 digits 4 mA\n[end]\n";

inline std::vector<uint8_t> bytesOf(const hvsim::Frame &f) { return {f.data.begin(), f.data.begin() + f.len}; }

inline std::vector<uint8_t> withFloat(std::vector<uint8_t> head, float v)
{
    const uint32_t b = std::bit_cast<uint32_t>(v);
    for (int i = 3; i >= 0; --i)
        head.push_back(uint8_t(b >> (8 * i)));
    return head;
}

inline QColor background(QWidget *e) { return e->palette().color(QPalette::Base); }

// A group status mask dialog that answers OK with a fixed mask.
class MaskDialog : public QDialog, public Provides<GroupStatusMaskPort> {
public:
    MaskDialog() : Provides<GroupStatusMaskPort>(this) {}
    void SetChannelCount(unsigned char count) override { channels = count; }
    uint16_t checkedMask() const override { return mask; }
    int exec() override { return QDialog::Accepted; }
    uint16_t mask = 0x0080;
    int channels = 0;
};

// The progress dialog of a save: counts its steps, closes at once.
class Progress : public QDialog, public Provides<ProgressPort> {
public:
    Progress() : Provides<ProgressPort>(this) {}
    void SetSteps(unsigned short s) override { steps = s; }
    int exec() override
    {
        ++shown;
        return QDialog::Accepted;
    }
    int steps = 0, shown = 0;
};

class Firmware : public QDialog, public Provides<ObjectFirmwarePort> {
public:
    Firmware() : Provides<ObjectFirmwarePort>(this) {}
    void SetNoModuleList(unsigned char f) override { noList = f; }
    void SetCanId(unsigned short id) override { canId = id; }
    void SetModuleList(TCANComunicator *l) override { list = l; }
    int exec() override
    {
        busyMeanwhile = list && list->Busy;
        return QDialog::Accepted;
    }
    int noList = -1;
    unsigned short canId = 0;
    TCANComunicator *list = nullptr;
    bool busyMeanwhile = false;
};

class ObjectSetFixture : public frametest::FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        overrideFirstCommandLineParameter(QString());
        QLocale::setDefault(QLocale::c());
        // The display table is read once per run, from the folder the settings name.
        static bool tableRead = false;
        if (!tableRead) {
            frametest::writeFile(QStringLiteral("cfg/res.cfg"), kResCfg);
            platform::Settings(QStringLiteral("ovradesk")).setValue(QStringLiteral("Path"), QDir::currentPath());
            displayResolution();
            tableRead = true;
        }
    }
    void TearDown() override
    {
        setModuleListFactory({});
        destroyForms(forms);
        forms.clear();
        delete access::Communication;
        access::Communication = nullptr;
        overrideFirstCommandLineParameter(std::nullopt);
        QLocale::setDefault(QLocale::c());
        FrameFixture::TearDown();
    }
    // adapter 3: the PCAN-style library, 5: the USB-CANmodul library.
    void startProgram(const std::string &description = kBus, char adapter = '3')
    {
        bus = std::make_unique<hvsim::SimBus>(description);
        ASSERT_TRUE(bus->ok()) << bus->error();
        setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        setStartupPauseScale(0.05);
        frametest::writeFile(QStringLiteral("CFG/Can.cfg"), QByteArray(1, adapter) + "\n0\n0\n125\n1\n0\n0\n");
        createForms();
        HVMainForm->ActivateTimer1Timer();
        ASSERT_NE(HVMainForm->GetCANComunicator(), nullptr);
        HVMainForm->GesStatTimer->stop();
    }
    // Opens the module's window by a click on the map; the refresh timer is stopped.
    template <class W>
    W *open(int address, W *w)
    {
        HVMainForm->FormMouseDown(mapColumnX(address) + 1, mapBankY(address) + 5, Qt::LeftButton);
        w->TimerHVChRefresh->stop();
        w->activateNow();
        w->TimerHVChRefresh->stop();
        return w;
    }
    void ticks(ModuleWindow *w, int n)
    {
        for (int i = 0; i < n; ++i)
            w->RefreshStep();
    }
    template <class F>
    void sim(size_t index, F f)
    {
        bus->withDevice<ObjectSetModule>(index, f);
    }
    void clearLog(size_t index)
    {
        sim(index, [](ObjectSetModule &m) { m.clearRequestLog(); });
    }
    // Waits until the module heard a write with these bytes.
    bool heard(size_t index, const std::vector<uint8_t> &bytes, int ms = 2000)
    {
        return waitFor([&] {
            bool found = false;
            sim(index, [&](ObjectSetModule &m) {
                for (const hvsim::Frame &f : m.requestLog())
                    found = found || bytesOf(f) == bytes;
            });
            return found;
        }, ms);
    }
    // Whether any write starting with these bytes reached the module (after a short settle). Writes go on
    // the identifier with bit 0 clear, requests with it set.
    bool anyStartingWith(size_t index, const std::vector<uint8_t> &head)
    {
        QTest::qWait(100);
        bool found = false;
        sim(index, [&](ObjectSetModule &m) {
            for (const hvsim::Frame &f : m.requestLog())
                found = found || (!(f.id & 1) && !f.remote && f.len >= head.size() &&
                                  std::equal(head.begin(), head.end(), f.data.begin()));
        });
        return found;
    }
    // The last bus mode a window sent (the main window's log-on scan sends mode 4 besides).
    int lastWindowMode()
    {
        int mode = -1;
        sim(0, [&](ObjectSetModule &m) {
            for (const hvsim::Frame &f : m.general().log())
                if (f.len == 2 && f.data[0] == 0xE0 && f.data[1] != 4)
                    mode = f.data[1];
        });
        return mode;
    }
    platform::ScriptedPrompt &box() { return prompts; }

    std::unique_ptr<hvsim::SimBus> bus;
};

inline QKeyEvent enterKey() { return QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")); }

}  // namespace objectsettest
