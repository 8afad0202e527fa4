// "Voltage supplies and temperature of module" dialog.
#include "supply.h"

#include "servedmodule.h"

#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "platform/entry/typedtext.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QToolButton>

using namespace hvcontrol::access;
using hvcontrol::service::patternText;
using hvcontrol::service::servedModule;

// Shows the supply voltages and temperature of the module served for one device class, in disabled
// fields that a timer refreshes. SetModule stores the class, showEvent starts the timer, and every
// tick runs SupplyTimerTimer, which rebuilds the layout from scratch and then fills it. The last
// readings stay in m_supplies between ticks, so a tick that finds no module leaves the previous
// texts standing. Closing goes through done, which stops the timer and puts back the short first
// interval for the next showing.
TSupplies *Supplies = nullptr;

namespace {

// Short, so that values appear soon after the dialog opens; the first tick raises the interval to
// kPollMs and done lowers it again.
constexpr int kFirstPollMs = 100;
constexpr int kPollMs = 3000;
const char *const kRowNames[5] = {"Vcc_24", "Vcc_15", "Vcc_5", "Vcc15_", "Vcc5_"};
const char *const kRowCaptions[5] = {"Vcc +24V", "Vcc +15V", "Vcc  +5V", "Vcc -15V", "Vcc  -5V"};

// A classic reading in 0.1 steps as the shortest text (240 reads 24, 239 reads 23.9).
QString tenths(unsigned raw) { return QString::number(raw / 10.0, 'g', QLocale::FloatingPointShortest); }

// Returns false without touching out when no module is served for the class, so the caller skips
// the texts. Module has to be the type that belongs to deviceClass; the switch in SupplyTimerTimer
// makes that pairing.
template <class Module>
bool readClassic(uint8_t deviceClass, HVSupplies &out)
{
    Module *m = servedModule<Module>(deviceClass);
    if (!m)
        return false;
    out = m->GetSupplies();
    return true;
}

}  // namespace

TSupplies::TSupplies(QWidget *parent)
    : hvcontrol::ServiceDialog(QStringLiteral("Supplies"), QStringLiteral("Voltage supplies and temperature of module"), 9, parent),
      hvcontrol::Provides<hvcontrol::SuppliesPort>(this)
{
    setFixedSize(436, 216);
    auto *grid = new QGridLayout(this);
    ToolButton1 = new QToolButton(this);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setToolTip(QStringLiteral("Close"));
    ToolButton1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(ToolButton1, &QToolButton::clicked, this, &QDialog::accept);
    grid->addWidget(ToolButton1, 0, 0);
    // Grid row 0 holds the close button, so array index r lands in grid row r + 1.
    for (int r = 0; r < 5; ++r) {
        VccLabel[r] = new QLabel(QString::fromLatin1(kRowCaptions[r]), this);
        VccLabel[r]->setObjectName(QStringLiteral("Vcc%1").arg(r + 1));
        // The row name is a placeholder that stays visible until a tick writes a reading.
        VccEdit[r] = new QLineEdit(QString::fromLatin1(kRowNames[r]), this);
        VccEdit[r]->setObjectName(QString::fromLatin1(kRowNames[r]));
        VccEdit[r]->setEnabled(false);
        platform::lookByInput(VccEdit[r]);
        grid->addWidget(VccLabel[r], r + 1, 0);
        grid->addWidget(VccEdit[r], r + 1, 1);
    }
    Label5 = new QLabel(QStringLiteral("Modul temperature"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Temp = new QLineEdit(QStringLiteral("Temp"), this);
    Temp->setObjectName(QStringLiteral("Temp"));
    Temp->setEnabled(false);
    platform::lookByInput(Temp);
    Temp1 = new QLabel(QStringLiteral("\u00B0 C"), this);
    Temp1->setObjectName(QStringLiteral("Temp1"));
    grid->addWidget(Label5, 6, 0);
    grid->addWidget(Temp, 6, 1);
    grid->addWidget(Temp1, 6, 2);
    SupplyTimer = addPollTimer(QStringLiteral("SupplyTimer"), kFirstPollMs, [this] { SupplyTimerTimer(); },
                               DialogTimerId::SupplyTimer);
}

// Reads nothing itself: a new class takes effect at the next tick, which rebuilds rows and
// captions for it.
void TSupplies::SetModule(unsigned short nominalVoltage, unsigned char deviceClass)
{
    m_nominal = nominalVoltage;
    m_deviceClass = deviceClass;
}

void TSupplies::showEvent(QShowEvent *event)
{
    ServiceDialog::showEvent(event);
    hvcontrol::enableTimer(SupplyTimer);
}

void TSupplies::done(int result)
{
    // Stopped before the interval changes, because setInterval on a running QTimer would start a
    // new period.
    SupplyTimer->stop();
    SupplyTimer->setInterval(kFirstPollMs);
    ServiceDialog::done(result);
}

void TSupplies::SupplyTimerTimer()
{
    // Captions and visibility are reset first, since the class may have changed since the last
    // tick and the branches below only hide or rename.
    for (int r = 0; r < 5; ++r) {
        VccLabel[r]->setText(QString::fromLatin1(kRowCaptions[r]));
        VccLabel[r]->setVisible(true);
        VccEdit[r]->setVisible(true);
    }
    Label5->setVisible(true);
    Temp->setVisible(true);
    Temp1->setVisible(true);
    // Takes the row number counted from 1: hide(4) hides index 3, the -15 V row.
    auto hide = [this](int row) {
        VccLabel[row - 1]->setVisible(false);
        VccEdit[row - 1]->setVisible(false);
    };
    // Rows count from 1 here too; a raw 239 in supply[0] shows as 23.9 in row 1.
    auto classicRows = [this](std::initializer_list<int> rows) {
        for (int row : rows)
            VccEdit[row - 1]->setText(tenths(m_supplies.supply[row - 1]));
        Temp->setText(tenths(m_supplies.temperature));
    };
    const uint8_t c = m_deviceClass;
    switch (c) {
    case 0:
    case 6:
        if (c == 0 ? readClassic<THVModul16Std>(c, m_supplies) : readClassic<THVModul8Std>(c, m_supplies))
            classicRows({1, 2, 3, 4, 5});
        break;
    case 1:
    case 2:
    case 3:
    case 7:
        if (c == 7 ? readClassic<THVModul244SHP>(c, m_supplies) : readClassic<THVModul24SHP>(c, m_supplies))
            classicRows({1, 2, 3});
        // Outside the if, so the layout follows the class even when no module is served.
        hide(4);
        hide(5);
        break;
    case 4:
    case 5:
    case 8:
    case 254:
        if (readClassic<THVModulIOStd>(c, m_supplies)) {
            // Class 4 has no row 2, and its row 1 is captioned +12V below; the other three classes
            // fill row 2 as well.
            if (c == 4)
                classicRows({1, 3, 5});
            else
                classicRows({1, 2, 3, 5});
        }
        if (c == 4) {
            VccLabel[0]->setText(QStringLiteral("Vcc +12V"));
            hide(2);
        }
        hide(4);
        break;
    case 20:
        // Here supplyF[1] to supplyF[4] belong to rows 2 to 5 and supplyF[5] is the temperature;
        // row 1 is hidden.
        if (THVMod24f *m = servedModule<THVMod24f>(c)) {
            m_supplies = m->GetSupplies();
            VccEdit[1]->setText(patternText(m_supplies.supplyF[1], 2, 2));
            VccEdit[2]->setText(patternText(m_supplies.supplyF[2], 1, 3));
            VccEdit[3]->setText(patternText(m_supplies.supplyF[3], 2, 2));
            VccEdit[4]->setText(patternText(m_supplies.supplyF[4], 1, 3));
            Temp->setText(patternText(m_supplies.supplyF[5], 2, 2));
        }
        VccLabel[1]->setText(QStringLiteral("Vcc+12V"));
        VccLabel[3]->setText(QStringLiteral("Vcc-12V"));
        hide(1);
        break;
    case 21:
    case 24:
    case 25:
        if (THVMod24f *m = servedModule<THVMod24f>(c)) {
            // These classes are read value by value into the supplyF slots that the texts below
            // use, instead of through GetSupplies.
            m_supplies.supplyF[0] = m->GetSupplyValue4();
            m_supplies.supplyF[2] = m->GetSupplyValue5();
            // With state 0 the slot keeps its earlier value, and that value is what the
            // temperature field shows.
            if (const HVValue24 t = m->GetSupplyValue6(); t.state != 0)
                m_supplies.supplyF[5] = objset::bitsToFloat(t.value);
            VccEdit[0]->setText(patternText(m_supplies.supplyF[0], 2, 2));
            VccEdit[2]->setText(patternText(m_supplies.supplyF[2], 1, 3));
            Temp->setText(patternText(m_supplies.supplyF[5], 2, 2));
        }
        hide(2);
        hide(4);
        hide(5);
        break;
    default:
        break;
    }
    // Reached for every class, an unknown one included, so the short interval applies to the first
    // tick alone.
    SupplyTimer->setInterval(kPollMs);
}
