// What a new user meets in the module windows and boxes: row captions beside their fields, tool-bar
// glyphs, accelerator captions, dialogs sized to their controls, windows kept on the screen, currents
// that show with the shipped display table, and one Abort that ends the asking after the bus is lost.
#include "busfixture.h"

#include "access/ccommunication.h"
#include "access/cinit.h"
#include "access/families.h"
#include "families/objectset.h"
#include "frame/identcfg.h"
#include "frame/modulemap.h"
#include "hvsim/simbus.h"
#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "ui/cmdline.h"
#include "ui/resolution.h"
#include "platform/support/settings.h"
#include "ui/scrcfg.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/hvviset8chf.h"
#include "windows/vmecanhviset12ch.h"

#include <QApplication>
#include <QGridLayout>
#include <QLocale>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cmath>

using namespace hvcontrol;

namespace {

// The rows of the two object-set forms, top to bottom: caption and the field name of row 1.
struct Row {
    const char *caption;
    const char *field;
};
const std::vector<Row> k16Rows = {{"V set", "Vset"},     {"V meas", "Vmeas"}, {"V bound", "Vbound"}, {"I meas", "Imeas"},
                                  {"I trip", "Itrip"},   {"I bound", "Ibound"}, {"Status", "Status"}};
const std::vector<Row> kVmeRows = {{"V set", "Vset"},         {"V meas", "Vmeas"}, {"V bound", "Vbound"},
                                   {"V nominal", "Vnom"},     {"I set", "Iset"},   {"I meas", "Imeas"},
                                   {"I bound", "Ibound"},     {"I nominal", "Inom"}, {"Ramp", "Grad"},
                                   {"Status", "Status"}};

class NewUserFixture : public frametest::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        overrideFirstCommandLineParameter(QString());
        QLocale::setDefault(QLocale::c());
        // The program reads its display table once per run: the shipped one, as ./run installs it.
        static bool tableRead = false;
        if (!tableRead) {
            QFile shipped(QStringLiteral(OVRA_SOURCE_DIR "/hvcontrol/cfg/res.cfg"));
            ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
            frametest::writeFile(QStringLiteral("cfg/res.cfg"), shipped.readAll());
            platform::Settings(QStringLiteral("ovradesk")).setValue(QStringLiteral("Path"), QDir::currentPath());
            displayResolution();
            tableRead = true;
        }
    }
    void TearDown() override
    {
        overrideFirstCommandLineParameter(std::nullopt);
        BusFixture::TearDown();
    }
};

// Vertical extent of a widget in the coordinates of another.
std::pair<int, int> extentIn(QWidget *w, QWidget *in)
{
    const QPoint top = w->mapTo(in, QPoint(0, 0));
    return {top.y(), top.y() + w->height()};
}

// Each caption's vertical centre lies within its row's field, and no other caption stands there. The
// captions are the labels left of the bank's first panel.
void expectCaptionsBesideTheirFields(ObjectSetWindow *w, const std::vector<Row> &rows, int firstRowOfBank)
{
    QWidget *form = w->centralWidget();
    const QString n = QString::number(firstRowOfBank);
    const int panelLeft = w->Panel[size_t(firstRowOfBank - 1)]->mapTo(form, QPoint()).x();
    const auto [bankTop, bankBottom] = extentIn(w->Panel[size_t(firstRowOfBank - 1)], form);
    QList<QLabel *> captions;
    for (QLabel *l : form->findChildren<QLabel *>()) {
        const auto [ct, cb] = extentIn(l, form);
        if (l->isVisibleTo(w) && l->mapTo(form, QPoint()).x() < panelLeft && ct >= bankTop && cb <= bankBottom)
            captions << l;
    }
    for (const Row &r : rows) {
        QLineEdit *field = w->findChild<QLineEdit *>(QLatin1String(r.field) + n);
        ASSERT_NE(field, nullptr) << r.field;
        const auto [top, bottom] = extentIn(field, form);
        int beside = 0;
        for (QLabel *l : captions) {
            const auto [ct, cb] = extentIn(l, form);
            const int centre = (ct + cb) / 2;
            if (centre >= top && centre < bottom) {
                ++beside;
                EXPECT_EQ(l->text(), QLatin1String(r.caption)) << "beside " << r.field << n.toStdString();
            }
        }
        EXPECT_EQ(beside, 1) << r.caption << " beside " << r.field << n.toStdString();
        EXPECT_GE(field->height(), field->fontMetrics().height()) << r.field;
    }
}

// A unit label's vertical centre lies within the field of its row.
void expectUnitBeside(QMainWindow *w, const char *unit, const char *field)
{
    QWidget *form = w->centralWidget();
    auto *u = w->findChild<QLabel *>(QLatin1String(unit));
    auto *f = w->findChild<QLineEdit *>(QLatin1String(field));
    ASSERT_TRUE(u && f) << unit << " " << field;
    const auto [top, bottom] = extentIn(f, form);
    const auto [ut, ub] = extentIn(u, form);
    EXPECT_TRUE((ut + ub) / 2 >= top && (ut + ub) / 2 < bottom) << unit << " beside " << field;
}

}  // namespace

TEST_F(NewUserFixture, ObjectSetRowCaptionsStandBesideTheirFields)
{
    createForms();
    HV638xxxf->show();
    QApplication::processEvents();
    expectCaptionsBesideTheirFields(HV638xxxf, k16Rows, 1);
    expectCaptionsBesideTheirFields(HV638xxxf, k16Rows, 9);  // the lower bank
    for (auto [unit, field] : {std::pair{"UnitVsetLabel1", "Vset1"}, {"UnitVboundLabel1", "Vbound1"},
                               {"UnitImeasLabel1", "Imeas1"}, {"UnitItripLabel2", "Itrip9"}, {"UnitIboundLabel2", "Ibound9"}})
        expectUnitBeside(HV638xxxf, unit, field);
    HV638xxxf->hide();

    HV690xxx->show();
    for (QWidget *p : HV690xxx->Panel)
        p->show();  // the refresh shows the rows of existing channels
    QApplication::processEvents();
    expectCaptionsBesideTheirFields(HV690xxx, kVmeRows, 1);
    for (auto [unit, field] : {std::pair{"UnitVnomLabel1", "Vnom1"}, {"UnitIsetLabel1", "Iset1"},
                               {"UnitImeasLabel1", "Imeas1"}, {"UnitInominalLabel1", "Inom1"}, {"UnitRampLabel", "Grad1"}})
        expectUnitBeside(HV690xxx, unit, field);
    // The constant-voltage and constant-current indicators are full rows below the status, with their text.
    QLineEdit *status = HV690xxx->findChild<QLineEdit *>(QStringLiteral("Status1"));
    QLineEdit *cv = HV690xxx->findChild<QLineEdit *>(QStringLiteral("CV1"));
    QLineEdit *cc = HV690xxx->findChild<QLineEdit *>(QStringLiteral("CC1"));
    ASSERT_TRUE(status && cv && cc);
    EXPECT_EQ(cv->height(), status->height());
    EXPECT_EQ(cc->height(), status->height());
    EXPECT_GT(cv->y(), status->y());
    EXPECT_GT(cc->y(), cv->y());
    HV690xxx->hide();
}

TEST_F(NewUserFixture, ToolButtonsShowGlyphsWithTheirHintAsTipAndName)
{
    createForms();
    int checked = 0;
    for (QWidget *form : forms) {
        auto *w = qobject_cast<QMainWindow *>(form);
        if (!w || w == HVMainForm)
            continue;
        for (QToolBar *bar : w->findChildren<QToolBar *>())
            for (QToolButton *b : bar->findChildren<QToolButton *>()) {
                const QString hint = b->property("hint").toString();
                if (!b->property("hint").isValid())
                    continue;  // the bar's own extension button
                ++checked;
                EXPECT_FALSE(b->icon().isNull()) << w->objectName().toStdString() << " " << b->objectName().toStdString();
                bool number = false;
                b->text().toInt(&number);
                EXPECT_FALSE(number) << b->objectName().toStdString() << " shows " << b->text().toStdString();
                EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
                EXPECT_EQ(b->accessibleName(), hint);
                if (b->property("hintShown").toBool())
                    EXPECT_EQ(b->toolTip(), hint);
            }
    }
    EXPECT_GT(checked, 100);
    // The exit button of the 16-channel object-set window: the style's close glyph without a theme.
    QToolButton *exit = HV638xxxf->toolButton("ToolButton6");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->accessibleName(), QStringLiteral("Exit"));
    // A hint the window changes later is the accessible name too.
    QToolButton *hotkeys = HV638xxxf->toolButton("ToolButton3");
    ASSERT_NE(hotkeys, nullptr);
    HV638xxxf->run(ClassicCmd::Hotkeys);
    EXPECT_EQ(hotkeys->accessibleName(), hotkeys->toolTip());
    EXPECT_NE(hotkeys->accessibleName(), QStringLiteral("Hotkeys disabled"));
}

TEST_F(NewUserFixture, StatusWordCaptionsShowTheirAcceleratorNotTheAmpersand)
{
    createForms();
    for (ClassicModuleWindow *w : {static_cast<ClassicModuleWindow *>(HV638xxxf), static_cast<ClassicModuleWindow *>(HV690xxx)}) {
        auto *caption = w->findChild<QLabel *>(QStringLiteral("ErrV"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QStringLiteral("Status&1 voltage limit"));
        EXPECT_NE(caption->buddy(), nullptr);
        // The label is as wide as the text without the ampersand: the "&" is not drawn.
        QLabel plain(QStringLiteral("Status1 voltage limit"));
        plain.setFont(caption->font());
        EXPECT_EQ(caption->sizeHint().width(), plain.sizeHint().width());
    }
}

TEST_F(NewUserFixture, IdentifierDialogIsSizedToItsControls)
{
    createForms();
    IDCfg->show();
    QApplication::processEvents();
    // Fixed to its label and field whatever size the platform gives a new window.
    EXPECT_EQ(IDCfg->minimumSize(), IDCfg->maximumSize());
    EXPECT_EQ(IDCfg->size(), IDCfg->minimumSize());
    EXPECT_LT(IDCfg->height(), 200);
    EXPECT_LT(IDCfg->width(), 480);
    EXPECT_GE(IDCfg->width(), IDCfg->fontMetrics().horizontalAdvance(IDCfg->windowTitle()));
    IDCfg->hide();
}

TEST_F(NewUserFixture, ModuleWindowPlacedAboveTheScreenOpensOnIt)
{
    // Pair 16 is the 16-channel object-set window's: top -400, left -50.
    QByteArray scr;
    for (int k = 1; k <= kScreenWindowCount; ++k)
        scr += k == 16 ? "-400\n-50\n" : "1\n1\n";
    frametest::writeFile(QStringLiteral("CFG/Scr.cfg"), scr);
    createForms();
    HV638xxxf->show();
    QApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(HV638xxxf->pos().y(), area.top());
    EXPECT_GE(HV638xxxf->pos().x(), area.left());
    HV638xxxf->hide();
}

// Whether a display table shows the small currents of every family as numbers that are not zero: 100 uA and
// one microampere (half a microampere for the object-set classes, whose set currents take that step) of a
// module with a nominal current of 1 to 3 mA, each nominal with no more than one integer digit. The values
// go in as the refresh gives them: physical amperes. The failures, one line each.
std::vector<std::string> smallCurrentFailures(const access::CInit &table)
{
    std::vector<std::string> failures;
    for (const access::ModuleFamily &f : access::moduleFamilies())
        for (uint8_t dc : f.deviceClasses)
            for (double nominal : {0.001, 0.002, 0.003}) {
                const std::string at = "class " + std::to_string(dc) + ", nominal " + std::to_string(nominal) + ": ";
                if (table.GetCurrentExponent(dc) == 0.0)
                    failures.push_back(at + "shown in A");
                const double step = dc >= 20 && dc <= 25 ? 0.5e-6 : 1e-6;
                for (double value : {100e-6, step}) {
                    const QString shown = table.FormatValue('C', nominal, value, dc);
                    if (shown.toDouble() == 0.0)
                        failures.push_back(at + std::to_string(value) + " A shows " + shown.toStdString());
                }
                if (nominal / std::pow(10.0, table.GetCurrentExponent(dc)) >= 10.0)
                    failures.push_back(at + "more than one integer digit");
            }
    return failures;
}

TEST(ShippedDisplayTable, SmallCurrentsShowInEveryFamily)
{
    const access::CInit table(QStringLiteral(OVRA_SOURCE_DIR "/hvcontrol/cfg/res.cfg"));
    for (const std::string &f : smallCurrentFailures(table))
        ADD_FAILURE() << f;
    // The check itself: a table that shows 1 uA of a 1 mA module as "0.0" (two digits of mA) fails it.
    access::CInit coarse;
    QByteArray t = "[voltage]\n[current]\n";
    for (const access::ModuleFamily &f : access::moduleFamilies())
        for (uint8_t dc : f.deviceClasses)
            t += "class " + QByteArray::number(dc) + " digits 2 mA\n";
    coarse.ReadResCfg(t + "[end]\n");
    EXPECT_EQ(coarse.FormatValue('C', 0.001, 1e-6, 1), QStringLiteral("0.0"));
    EXPECT_FALSE(smallCurrentFailures(coarse).empty());
}

// The bus is lost under an open window: one Abort ends the asking for the rest of that refresh pass and
// of a command; the next pass asks again.
TEST_F(NewUserFixture, OneAbortEndsTheAskingOfAPassAfterTheBusIsLost)
{
    connect("module address=17 class=21 channels=16 vnom=3000 inom=3000\n", 1);
    HVMainForm->FormMouseDown(mapColumnX(17) + 1, mapBankY(17) + 5, Qt::LeftButton);
    THV638xxxf *w = HV638xxxf;
    w->TimerHVChRefresh->stop();
    w->activateNow();
    w->TimerHVChRefresh->stop();
    w->RefreshStep();
    ASSERT_TRUE(prompts.messages().empty());

    bus.reset();  // the simulator stops
    int boxes = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;  // the device information box of the command
        ++boxes;
        return platform::Abort;
    });
    w->RefreshStep();
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(w->GetModule()->transferState(), access::TransferAborted);
    // Given up on: the next pass asks nothing, and the window says that its values are not refreshed.
    w->RefreshStep();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(w->refreshStoppedAfterAbort());
    // A command that reads asks again.
    w->run(ClassicCmd::DeviceInfo);
    EXPECT_EQ(boxes, 2);
    prompts.setMessageHandler({});
}

// Every family's window on hvsim (the modules ./run starts): a channel that carries 100 uA shows a
// non-zero current with the shipped display table.
TEST_F(NewUserFixture, EveryFamilyWindowShowsASmallCurrent)
{
    connect(frametest::defaultDescription(), 12);
    struct Family {
        int address;
        size_t device;
        ModuleWindow *window;
        std::function<void()> carry100uA;
    };
    auto classic = [this](size_t device, uint32_t fullScale, double inomMicroamps) {
        return [this, device, fullScale, inomMicroamps] {
            bus->withDevice<hvsim::ClassicModule>(device, [&](hvsim::ClassicModule &m) {
                m.setMeasured(0, fullScale / 2, uint32_t(std::lround(fullScale * 100.0 / inomMicroamps)));
            });
        };
    };
    const std::vector<Family> families = {
        {1, 0, HV638xxx, classic(0, 50000, 2000)},
        {2, 1, HV639xxx, classic(1, 10000000, 3000)},
        {3, 2, HV639xx3, classic(2, 10000000, 1000)},
        {4, 3, HV650xxx, classic(3, 50000, 3000)},
        {5, 4, HV658xxx, classic(4, 10000000, 2000)},
        {8, 5, HV613xxx, [this] {
             bus->withDevice<hvsim::IoCard>(5, [](hvsim::IoCard &m) { m.setMeasured(0, 25000, 1667); });
         }},
        {10, 6, HV720xxx, [this] {
             bus->withDevice<hvsim::Nim2Module>(6, [](hvsim::Nim2Module &m) { m.setMeasured(1, 1000, 100); });
         }},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.address);
        f.carry100uA();
        HVMainForm->FormMouseDown(mapColumnX(f.address) + 1, mapBankY(f.address) + 5, Qt::LeftButton);
        ModuleWindow *w = f.window;
        ASSERT_TRUE(w->isVisible());
        w->TimerHVChRefresh->stop();
        QLineEdit *current = w->findChild<QLineEdit *>(QStringLiteral("Imeas1"));
        ASSERT_NE(current, nullptr);
        const bool shown = frametest::waitFor([&] {
            w->RefreshStep();
            bool number = false;
            const double value = current->text().toDouble(&number);
            return number && value != 0.0;
        }, 10000);
        EXPECT_TRUE(shown) << "shows " << current->text().toStdString();
        w->close();
    }
    EXPECT_TRUE(prompts.messages().empty());
}
