// The program connected to a simulator through the PCAN library, with the frames the host sent.
#pragma once

#include "formfixture.h"

#include "access/ccommunication.h"
#include "frame/modulemap.h"
#include "ui/modulewindow.h"
#include "hvsim/simbus.h"

#include "platform/prompt/beep.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace frametest {

// Runs `body` inside an event loop of its own, as a modal box or dialog runs what fires while it is open: one
// event-loop level deeper than the code that opened it.
inline void inOwnEventLoop(const std::function<void()> &body)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        body();
        loop.quit();
    });
    loop.exec();
}

// Runs act once the (modal) window shows; act is expected to close it.
inline void whenShown(QWidget *window, std::function<void()> act)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, window, act] {
        if (!window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start();
}

// A frame as the tests compare them: the data bytes, and "R" for a remote frame.
inline QByteArray frameText(const hvsim::Frame &f)
{
    if (f.remote)
        return QByteArrayLiteral("R");
    return QByteArray(reinterpret_cast<const char *>(f.data.data()), f.len).toHex(' ');
}

class BusFixture : public FrameFixture {
protected:
    // The window the map's click opened on the module at `address`; nullptr when none shows it.
    static hvcontrol::ModuleWindow *openWindowOf(int address)
    {
        HVMainForm->FormMouseDown(hvcontrol::mapColumnX(address) + 1, hvcontrol::mapBankY(address) + 5, Qt::LeftButton);
        for (hvcontrol::ModuleWindow *w : hvcontrol::ModuleWindow::allWindows())
            if (const hvcontrol::access::CommandObject *o = w->shownCommandObject();
                o && w->isVisible() && int(hvcontrol::access::moduleAddress(o->GetIdentifier())) == address)
                return w;
        return nullptr;
    }
    // Starts the simulator, connects the program and waits until `modules` modules are listed. beforeProgram runs
    // once the bus is up, before the program joins it (a second simulator joins then).
    void connect(const std::string &description, int modules, const std::function<void()> &beforeProgram = {})
    {
        bus = std::make_unique<hvsim::SimBus>(description);
        ASSERT_TRUE(bus->ok()) << bus->error();
        if (beforeProgram)
            beforeProgram();
        hvcontrol::setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        hvcontrol::setStartupPauseScale(0.05);
        writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
        createForms();
        platform::setBeepHook([this] { ++beeps; });
        HVMainForm->ActivateTimer1Timer();
        ASSERT_NE(HVMainForm->moduleList(), nullptr);
        ASSERT_TRUE(waitFor([&] { return HVMainForm->moduleList()->count() == modules; }, 20000))
            << HVMainForm->moduleList()->count();
        // No timer reads the bus behind a test's back.
        HVMainForm->LogOnTimer->stop();
        HVMainForm->ReadStatTimer->stop();
        HVMainForm->GesStatTimer->stop();
        // Items the simulator leaves unanswered during the start-up shorten the library's adaptive
        // request time-out; the tests start from its default.
        hvcontrol::access::Communication->SetCanTimeOut(30);
        bus->node().setTracing(true);
    }
    void TearDown() override
    {
        platform::setBeepHook({});
        if (HVMainForm) {
            prompts.answerMessage(platform::No);
            HVMainForm->ToolButton4Click();
        }
        hvcontrol::destroyForms(forms);
        delete hvcontrol::access::Communication;
        hvcontrol::access::Communication = nullptr;
        bus.reset();
        FrameFixture::TearDown();
    }

    // Frames the host sent on identifier 4 since the last call, in order. The simulator hears them a
    // little later: waits for `expected` of them (or, with 0, a moment for any stray one).
    QList<QByteArray> generalFrames(int expected = 0) { return collect(expected, true); }
    // Every frame the host sent since the last call, as "id: bytes" (id in hexadecimal).
    QList<QByteArray> hostFrames(int expected = 0) { return collect(expected, false); }

    int indexOf(const QString &name) const
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
            if (HVMainForm->moduleList()->entry(i).name == name)
                return i;
        return -1;
    }

    std::unique_ptr<hvsim::SimBus> bus;
    int beeps = 0;

private:
    QList<QByteArray> collect(int expected, bool generalOnly)
    {
        QList<QByteArray> out;
        auto take = [&] {
            for (const auto &t : bus->node().takeTrace()) {
                if (t.sent || (generalOnly && t.frame.id != 4))
                    continue;
                // An address request asked again after a missed answer counts once.
                if (t.frame.remote && !out.isEmpty() && out.back().endsWith('R'))
                    continue;
                out << (generalOnly ? frameText(t.frame)
                                    : QByteArray::number(t.frame.id, 16) + ": " + frameText(t.frame));
            }
            return expected > 0 && out.size() >= expected;
        };
        waitFor(take, expected > 0 ? 3000 : 100);
        take();
        return out;
    }
};

}  // namespace frametest
