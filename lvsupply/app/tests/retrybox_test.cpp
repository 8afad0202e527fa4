// The program's "Communication Problem" box driven by a silent simulated controller.
#include "corefixture.h"
#include "module.h"
#include "retrybox.h"
#include "testapp.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace {

QWidget *retryDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "ComTimeout" && w->isVisible())
            return w;
    return nullptr;
}

class ExchangeTest : public CoreTest {
protected:
    void SetUp() override {
        testApp();
        CoreTest::SetUp();
        xakvo::installRetryBox(nullptr);
    }
    void TearDown() override {
        xakvo::uninstallRetryBox();
        CoreTest::TearDown();
    }
};

TEST_F(ExchangeTest, SilentControllerGetsElevenRetriesThenTheDialogUntilCancel) {
    auto &c = connectSilent();
    int nested = 99;
    bool cancelled = false;
    QTimer clicker;
    clicker.setInterval(10);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        QWidget *d = retryDialog();
        if (!d || cancelled || beeps < 2)
            return;
        // A command from a nested event loop must not cut into the running exchange.
        nested = MODULE::Switch(ID_CHANNEL + 1, SWITCH_ON);
        auto *cancel = d->findChild<QPushButton *>("CANCEL");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "CANCEL");
        EXPECT_EQ(d->windowTitle(), "Communication Problem");
        cancel->click();
        cancelled = true;
    });
    clicker.start();
    std::uint8_t buf[8];
    EXPECT_EQ(COM_COMMUNICATE::read(ID_CHANNEL + 0, CMDID_MEASURE0, buf, 8), COM_ABORTED);
    clicker.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(nested, COM_ABORTED);
    EXPECT_EQ(logCount("Exchange refused"), 1);
    EXPECT_FALSE(c.channel(1).on);
    EXPECT_GE(beeps, 2);
    // Eleven silent attempts, then one per beep, then the aborted one that gives up.
    EXPECT_EQ(lvsupply::comCounters().readRetries, 11u + static_cast<unsigned>(beeps));
    EXPECT_EQ(logCount("User aborted the retry"), 1);
    EXPECT_FALSE(lvsupply::retryDialogOpen());
    EXPECT_EQ(lvsupply::retryIndex(), 0);
    EXPECT_TRUE(lvsupply::retryAborted());

    // From now on a failing exchange gives up at once; one that succeeds is unaffected.
    const auto retries = lvsupply::comCounters().writeRetries;
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 1, SWITCH_ON), COM_ABORTED);
    EXPECT_EQ(lvsupply::comCounters().writeRetries, retries);
    c.setFaults({});
    EXPECT_EQ(MODULE::Switch(ID_CHANNEL + 1, SWITCH_ON), 2);
    EXPECT_TRUE(c.channel(1).on);
}

// The flash programmer's case: an exchange on a worker thread; the box appears on the GUI thread and its
// CANCEL ends the worker's exchange.
TEST_F(ExchangeTest, WorkerExchangeShowsTheBoxWhoseCancelEndsIt) {
    connectSilent();
    WorkerExchange worker;
    QWidget *d = nullptr;
    EXPECT_TRUE(waitFor([&] { return (d = retryDialog()) != nullptr; }, 5000));
    if (d) {
        EXPECT_EQ(d->thread(), QCoreApplication::instance()->thread());
        d->findChild<QPushButton *>("CANCEL")->click();
    }
    EXPECT_TRUE(waitFor([&] { return worker.done.load() && !retryDialog(); }, 5000));
    worker.join();
    EXPECT_EQ(worker.result.load(), COM_ABORTED);
    EXPECT_EQ(logCount("User aborted the retry"), 1);
}

}  // namespace
