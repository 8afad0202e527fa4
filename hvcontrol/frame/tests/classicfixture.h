// The program against a small simulated bus, with the 16-channel window opened on a module by a click on
// the map; ticks are driven by the test (the refresh timer is stopped).
#pragma once

#include "formfixture.h"

#include "access/ccommunication.h"
#include "families/classic.h"
#include "frame/cancomport.h"
#include "frame/modulemap.h"
#include "hvsim/simbus.h"
#include "ui/cmdline.h"
#include "ui/ports.h"
#include "windows/hvvset16ch.h"

#include <QDialog>
#include <QLocale>
#include <memory>

namespace classictest {

using frametest::refusalText;

// Devices in order: 0 class 0 @7 (release 3.21, 3000 V, 1000 uA), 1 class 0 @12 (release 1.90),
// 2 class 6 @4, 3 class 0 @13 (release 4.10).
inline const char *kBus =
    "module address=7  class=0 channels=16 vnom=3000 inom=1000 ramp=instant\n"
    "module address=12 class=0 channels=16 vnom=2000 inom=2000 release=1.90 ramp=instant\n"
    "module address=4  class=6 channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=13 class=0 channels=16 vnom=3000 inom=1000 release=4.10 ramp=instant\n";

// The hardware-limits dialog as the windows see it: what it was told, shown modally at once.
class LimitsDialog : public QDialog, public hvcontrol::Provides<hvcontrol::HardwareLimitsPort> {
public:
    LimitsDialog() : hvcontrol::Provides<hvcontrol::HardwareLimitsPort>(this) {}
    void SetModuleKind(unsigned char dc) override { kind = dc; }
    void SetChannel(unsigned char c) override { channel = c; }
    int exec() override { return ++shown, QDialog::Accepted; }
    int kind = -1, channel = -1, shown = 0;
};

// A group status mask dialog that answers OK with a fixed mask.
class MaskDialog : public QDialog, public hvcontrol::Provides<hvcontrol::GroupStatusMaskPort> {
public:
    MaskDialog() : hvcontrol::Provides<hvcontrol::GroupStatusMaskPort>(this) {}
    void SetChannelCount(unsigned char count) override { channels = count; }
    uint16_t checkedMask() const override { return mask; }
    int exec() override
    {
        caption = windowTitle();
        return accept ? QDialog::Accepted : QDialog::Rejected;
    }
    uint16_t mask = 0x8001;
    bool accept = true;
    int channels = 0;
    QString caption;
};

class ClassicFixture : public frametest::FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        hvcontrol::overrideFirstCommandLineParameter(QString());
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        hvcontrol::setModuleListFactory({});
        hvcontrol::destroyForms(forms);
        forms.clear();
        delete hvcontrol::access::Communication;
        hvcontrol::access::Communication = nullptr;
        hvcontrol::overrideFirstCommandLineParameter(std::nullopt);
        QLocale::setDefault(QLocale::c());
        FrameFixture::TearDown();
    }
    void startProgram(const std::string &description = kBus)
    {
        bus = std::make_unique<hvsim::SimBus>(description);
        ASSERT_TRUE(bus->ok()) << bus->error();
        hvcontrol::setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        hvcontrol::setStartupPauseScale(0.05);
        frametest::writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
        createForms();
        HVMainForm->ActivateTimer1Timer();
        ASSERT_NE(HVMainForm->GetCANComunicator(), nullptr);
        HVMainForm->GesStatTimer->stop();
    }
    // Opens the window on the module at an address; the refresh timer is stopped, the cursor at row 1.
    THV638xxx *open(int address) { return openWindow(HV638xxx, address); }
    // The same for the window of another family, the one a click on that address opens.
    template <class W>
    W *openWindow(W *window, int address)
    {
        HVMainForm->FormMouseDown(hvcontrol::mapColumnX(address) + 1, hvcontrol::mapBankY(address) + 5, Qt::LeftButton);
        window->TimerHVChRefresh->stop();
        window->activateNow();
        window->TimerHVChRefresh->stop();
        return window;
    }
    void ticks(int n) { ticks(HV638xxx, n); }
    static void ticks(hvcontrol::ModuleWindow *w, int n)
    {
        for (int i = 0; i < n; ++i)
            w->RefreshStep();
    }
    template <class F>
    void sim(size_t index, F f)
    {
        bus->withDevice<hvsim::ClassicModule>(index, f);
    }
    // Waits until the simulated module at index shows what pred asks for (what a command wrote).
    template <class P>
    bool simShows(size_t index, P pred)
    {
        return frametest::waitFor([&] {
            bool ok = false;
            sim(index, [&](hvsim::ClassicModule &m) { ok = pred(m); });
            return ok;
        }, 2000);
    }
    platform::ScriptedPrompt &box() { return prompts; }
    // A value dialog of a channel: the channel selected, the answer given, the command run.
    template <class W>
    std::function<void(const QString &)> dialogOn(W *w, int ch, hvcontrol::ClassicCmd cmd)
    {
        return [this, w, ch, cmd](const QString &text) {
            w->SelectChannel(ch);
            prompts.answerInput(text);
            w->run(cmd);
        };
    }

    std::unique_ptr<hvsim::SimBus> bus;
};

}  // namespace classictest
