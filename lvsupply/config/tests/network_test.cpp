// The network settings block and its "Configuration" dialog against the simulated controller.
#include "configfixture.h"

#include "mainwindow.h"
#include "setuptcpip.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace lvsupply;

namespace {

std::uint32_t get32(const std::array<std::uint8_t, 60> &b, int at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t get16(const std::array<std::uint8_t, 60> &b, int at)
{
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

}  // namespace

class NetworkTest : public ConfigTest {
protected:
    // Memory writes to the controller (addressee 255): word addresses of the chunks.
    std::vector<unsigned> memoryWrites()
    {
        std::vector<unsigned> out;
        for (const auto &r : ctl->requests())
            if (r.size() > 6 && r[0] == 0xFF && !(r[1] & 0x80))
                out.push_back(r[2] | (r[3] << 8) | ((r[4] & 3u) << 16));
        return out;
    }
    std::vector<unsigned> memoryReads()
    {
        std::vector<unsigned> out;
        for (const auto &r : ctl->requests())
            if (r.size() == 6 && r[0] == 0xFF && (r[1] & 0x80))
                out.push_back(r[2] | (r[3] << 8) | ((r[4] & 3u) << 16));
        return out;
    }
};

TEST_F(NetworkTest, ShowsTheBlockAndWritesEveryByteBackOnlyWhenChanged)
{
    start("product 0010\nchannel 0");
    const auto before = ctl->network();
    auto *d = new NetworkSettingsDialog;
    d->show();
    EXPECT_EQ(d->windowTitle(), "Configuration");
    EXPECT_EQ(memoryReads().front(), 37920u);
    EXPECT_EQ(control<QLineEdit>(d, 1091)->text(), "192.168.1.10");
    EXPECT_EQ(control<QLineEdit>(d, 1049)->text(), "001A");
    EXPECT_EQ(control<QLineEdit>(d, 1050)->text(), "2B3C");
    EXPECT_EQ(control<QLineEdit>(d, 1051)->text(), "4D5E");
    EXPECT_EQ(control<QLineEdit>(d, 1046)->text(), "80");
    // Auto-negotiation is on: speed and duplex follow it; the MAC is a service setting.
    EXPECT_TRUE(control<QCheckBox>(d, 1094)->isChecked());
    EXPECT_FALSE(control<QCheckBox>(d, 1095)->isEnabled());
    EXPECT_FALSE(control<QLineEdit>(d, 1049)->isEnabled());

    // OK without any change writes nothing.
    ctl->clearRequests();
    d->ok();
    EXPECT_TRUE(memoryWrites().empty());

    d = new NetworkSettingsDialog;
    control<QLineEdit>(d, 1091)->setText("10.0.0.5");
    control<QLineEdit>(d, 1047)->setText("1161");
    // Whatever the boxes show, speed and duplex are cleared while auto-negotiation is on.
    control<QCheckBox>(d, 1095)->setChecked(true);
    control<QCheckBox>(d, 1096)->setChecked(true);
    ctl->clearRequests();
    d->ok();
    EXPECT_EQ(memoryWrites(), (std::vector<unsigned>{37920, 37924, 37928, 37932, 37936, 37940, 37944, 37948}));
    const auto after = ctl->network();
    EXPECT_EQ(get32(after, 0), 0x0A000005u);
    EXPECT_EQ(get16(after, 32), 1161);
    EXPECT_EQ(get16(after, 12), 0x4);
    // Every other byte, interpreted or not, came back as it was.
    for (int i = 4; i < 60; ++i) {
        if (i != 32 && i != 33) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }

    // A change survives reopening.
    d = new NetworkSettingsDialog;
    EXPECT_EQ(control<QLineEdit>(d, 1091)->text(), "10.0.0.5");
    d->close();
}

// Ports and the first slot are read in decimal, leading zeros or not.
TEST_F(NetworkTest, NumbersReadDecimalWithLeadingZeros)
{
    start("product 0010\nchannel 0");
    auto *d = new NetworkSettingsDialog;
    const std::pair<int, const char *> typed[] = {{1046, "0081"}, {1047, "0161"}, {1048, "09"}};
    for (auto [id, text] : typed) {
        auto *e = control<QLineEdit>(d, id);
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, text);
    }
    d->ok();
    EXPECT_TRUE(prompt.messageTexts().isEmpty()) << prompt.messageTexts().join(" | ").toStdString();
    d = new NetworkSettingsDialog;
    EXPECT_EQ(control<QLineEdit>(d, 1046)->text(), "81");
    EXPECT_EQ(control<QLineEdit>(d, 1047)->text(), "161");
    EXPECT_EQ(control<QLineEdit>(d, 1048)->text(), "9");
    d->close();
}

TEST_F(NetworkTest, ExpertEditsTheMacAndAutoNegotiationFreesSpeedAndDuplex)
{
    start("product 0012\nchannel 0");  // 16 channels: the block sits at 38272
    fCmdLine |= FCMD_EXPERT;
    auto *d = new NetworkSettingsDialog;
    d->show();
    EXPECT_EQ(memoryReads().front(), 38272u);
    ASSERT_TRUE(control<QLineEdit>(d, 1049)->isEnabled());
    EXPECT_TRUE(control<QCheckBox>(d, 1090)->isEnabled());

    control<QCheckBox>(d, 1094)->click();  // auto-negotiation off
    EXPECT_TRUE(control<QCheckBox>(d, 1095)->isEnabled());
    control<QCheckBox>(d, 1095)->setChecked(true);
    control<QLineEdit>(d, 1049)->setText("001b");
    control<QCheckBox>(d, 1099)->setChecked(true);
    d->ok();
    const auto after = ctl->network();
    EXPECT_EQ(get16(after, 12), 0x1);
    EXPECT_EQ(get16(after, 18), 0x001B);
    EXPECT_EQ(get16(after, 16), 0x2B3C);
    EXPECT_EQ(get16(after, 14), 0x4D5E);
    EXPECT_EQ(get16(after, 44), 0x4);
}

// Outside expert mode the hardware address is greyed: a paste of any kind leaves its words alone, and whatever
// text they came to hold, OK writes the controller's own address back.
TEST_F(NetworkTest, TheGreyedMacTakesNoPasteAndIsNeverWritten)
{
    start("product 0010\nchannel 0");
    auto *d = new NetworkSettingsDialog;
    d->show();
    QApplication::clipboard()->setText("BEEF");
    for (int id : {1049, 1050, 1051}) {
        auto *e = control<QLineEdit>(d, id);
        ASSERT_FALSE(e->isEnabled());
        const QString shown = e->text();
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(4, 4), e->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(e, &menu);
        for (QMenu *m : e->findChildren<QMenu *>())
            for (QAction *a : m->actions())
                if (a->text().startsWith("&Paste"))
                    a->trigger();
        QMimeData dragged;
        dragged.setText("BEEF");
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &dragged, Qt::LeftButton, {});
        QApplication::sendEvent(e, &drop);
        EXPECT_EQ(e->text(), shown) << id;
    }
    // However a greyed word came to hold another text, it is not the user's to write.
    control<QLineEdit>(d, 1051)->setText("BEEF");
    control<QLineEdit>(d, 1047)->setText("1161");
    d->ok();
    const auto after = ctl->network();
    EXPECT_EQ(get16(after, 32), 1161);
    EXPECT_EQ(get16(after, 14), 0x4D5E);
    EXPECT_EQ(get16(after, 16), 0x2B3C);
    EXPECT_EQ(get16(after, 18), 0x001A);
}

TEST_F(NetworkTest, FailedReadWritesNothingAndFailedWriteKeepsTheDialogOpen)
{
    start("product 0010\nchannel 0");
    auto f = ctl->faults();
    f.moduleTimeoutAfter = 3;  // the fourth chunk of the read fails
    ctl->setFaults(f);
    auto *d = new NetworkSettingsDialog;
    d->show();
    EXPECT_FALSE(d->readOk());
    EXPECT_FALSE(control<QPushButton>(d, 1)->isEnabled());
    EXPECT_EQ(prompt.messageTexts().size(), 1);
    control<QLineEdit>(d, 1046)->setText("8080");
    ctl->clearRequests();
    d->ok();
    EXPECT_TRUE(memoryWrites().empty());
    d->close();

    prompt.clear();
    d = new NetworkSettingsDialog;
    d->show();
    ASSERT_TRUE(d->readOk());
    control<QLineEdit>(d, 1046)->setText("8080");
    f.moduleTimeoutAfter = 2;  // the third chunk of the write fails
    ctl->setFaults(f);
    d->ok();
    EXPECT_TRUE(d->isVisible());
    ASSERT_EQ(prompt.messageTexts().size(), 1);
    EXPECT_TRUE(prompt.messageTexts()[0].contains("16 of 60"));
    // A second OK writes the whole block again.
    ctl->clearRequests();
    d->ok();
    EXPECT_EQ(memoryWrites().size(), 8u);
    EXPECT_EQ(get16(ctl->network(), 28), 8080);
}

TEST_F(NetworkTest, BadAddressIsRefusedAndTheDialogStaysOpen)
{
    start("product 0010\nchannel 0");
    auto *d = new NetworkSettingsDialog;
    d->show();
    for (const char *bad : {"192.168.1", "300.1.2.3", "10..0.1"}) {
        SCOPED_TRACE(bad);
        prompt.clear();
        ctl->clearRequests();
        control<QLineEdit>(d, 1091)->setText(bad);
        control<QLineEdit>(d, 1046)->setText("8080");
        d->ok();
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(prompt.messageTexts().size(), 1);
        EXPECT_EQ(prompt.messageTexts()[0].toStdString(),
                  "\"" + std::string(bad) + "\" is not a valid address: four numbers 0...255 separated by dots are expected");
        EXPECT_TRUE(memoryWrites().empty());
    }
    // Corrected, the next OK writes the address and what was accepted before, and closes.
    prompt.clear();
    control<QLineEdit>(d, 1091)->setText("10.0.0.7");
    QPointer<NetworkSettingsDialog> open(d);
    d->ok();
    EXPECT_TRUE(prompt.messageTexts().isEmpty());
    EXPECT_TRUE(!open || !open->isVisible());
    EXPECT_EQ(get32(ctl->network(), 0), 0x0A000007u);
    EXPECT_EQ(get16(ctl->network(), 28), 8080);
}

// An address is typed as the user types it: a click at the end of the shown address and a new address typed
// replace it (never "192.168.1.101"), and digits too many are refused with a message, never dropped.
TEST_F(NetworkTest, TheAddressTypedIsWrittenAsTypedOrRefused)
{
    start("product 0010\nchannel 0");
    struct Case {
        int control;
        const char *typed;
        bool written;
        int at;  // where the block holds the address
    } cases[] = {{1091, "192.168.1.20", true, 0},   {1093, "255.255.0.0", true, 4},    {1092, "10.0.0.254", true, 8},
                 {1091, "192.168.1.2000", false, 0}, {1091, "192.168.1.20.1", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const auto before = ctl->network();
        auto *d = new NetworkSettingsDialog;
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        QPointer<NetworkSettingsDialog> open(d);
        auto *field = control<QLineEdit>(d, c.control);
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(field->text().toStdString(), c.typed);
        prompt.clear();
        ctl->clearRequests();
        d->ok();
        if (c.written) {
            EXPECT_TRUE(prompt.messageTexts().isEmpty());
            const QStringList octets = QString::fromLatin1(c.typed).split('.');
            std::uint32_t want = 0;
            for (const QString &o : octets)
                want = (want << 8) | o.toUInt();
            EXPECT_EQ(get32(ctl->network(), c.at), want);
        } else {
            ASSERT_EQ(prompt.messageTexts().size(), 1);
            EXPECT_EQ(prompt.messageTexts()[0].toStdString(), "\"" + std::string(c.typed) +
                                                                  "\" is not a valid address: four numbers 0...255 separated by dots are expected");
            EXPECT_TRUE(memoryWrites().empty());
            EXPECT_EQ(ctl->network(), before);
        }
        if (open)
            open->close();
    }
}

TEST_F(NetworkTest, MenuEntryTogglesTheDialog)
{
    start("product 0010\nchannel 0");
    xakvo::MainWindow window;
    window.command(xakvo::CMD_NETWORK);
    auto *d = qobject_cast<NetworkSettingsDialog *>(window.dialog(xakvo::DialogSlot::Network).data());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), "NetworkSettings");
    window.command(xakvo::CMD_NETWORK);
    EXPECT_TRUE(window.dialog(xakvo::DialogSlot::Network).isNull());
}
