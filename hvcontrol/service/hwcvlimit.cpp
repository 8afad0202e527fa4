// "Hardware limits" dialog.
#include "hwcvlimit.h"

#include "servedmodule.h"

#include "access/cinit.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "ui/cmdline.h"
#include "platform/entry/typedtext.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace hvcontrol::access;
using hvcontrol::service::patternText;
using hvcontrol::service::servedModule;

// Shows the voltage and current hardware limits of one module or channel in two read-only fields,
// refreshed by a timer that starts when the dialog is shown and stops when it closes. Each tick
// chooses the command class by device class, reads the limits and writes scaled values,
// percentages or "unsupported"; with the command-line word given, it writes the unscaled readings
// instead. The module is looked up again on every tick and no pointer to it is kept, so when none
// is served the fields keep their last text. Device class and channel start at 0 and have to be
// set by the opener.
THWLim *HWLim = nullptr;

namespace {

const QString kUnsupported = QStringLiteral("unsupported");
// Digest of the hidden word that switches the dialog to the raw readings.

bool releaseBelow3(const HVDeviceInfo &info) { return releaseNumber(QString::fromLatin1(info.release)) < 3.0; }

// Runs f with the module addressing the given channel, then addresses the channel it had before.
template <class Module, class F>
void onChannel(Module &m, uint8_t channel, F &&f)
{
    const uint8_t kept = m.GetChannel();
    m.SetChannel(channel);
    f();
    // The module object is shared with the window that serves it, so that window would go on with
    // the wrong channel if this were left out. It runs only when f returns normally, so f must not
    // throw.
    m.SetChannel(kept);
}

}  // namespace

THWLim::THWLim(QWidget *parent)
    : hvcontrol::ServiceDialog(QStringLiteral("HWLim"), QStringLiteral("Hardware limits"), 0, parent),
      hvcontrol::Provides<hvcontrol::HardwareLimitsPort>(this)
{
    setFixedSize(317, 164);
    auto *grid = new QGridLayout(this);
    auto named = [this](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    Label2 = named(new QLabel(QStringLiteral("Voltage Limit"), this), "Label2");
    // The field texts set here are placeholders: they stay until a tick finds a module of a
    // handled class.
    VLimit = named(new QLineEdit(QStringLiteral("Voltage limit"), this), "VLimit");
    UnitLabelV = named(new QLabel(QStringLiteral("V"), this), "UnitLabelV");
    Label1 = named(new QLabel(QStringLiteral("Current limit"), this), "Label1");
    CLimit = named(new QLineEdit(QStringLiteral("Current limit"), this), "CLimit");
    UnitLabelI = named(new QLabel(QStringLiteral("\u00B5A"), this), "UnitLabelI");
    Button1 = named(new QPushButton(QStringLiteral("&close"), this), "Button1");
    // The limits are shown only: a text typed there would go nowhere.
    for (QLineEdit *e : {VLimit, CLimit}) {
        e->setReadOnly(true);
        platform::lookByInput(e);
    }
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(VLimit, 0, 1);
    grid->addWidget(UnitLabelV, 0, 2);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(CLimit, 1, 1);
    grid->addWidget(UnitLabelI, 1, 2);
    grid->addWidget(Button1, 2, 1);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    Timer1 = addPollTimer(QStringLiteral("Timer1"), 50, [this] { Timer1Timer(); }, DialogTimerId::HWLimTimer1);
}

void THWLim::showEvent(QShowEvent *event)
{
    ServiceDialog::showEvent(event);
    hvcontrol::enableTimer(Timer1);
}

void THWLim::done(int result)
{
    // Closing by button or by Escape both end in done, so stopping the timer here covers each way
    // out and no tick reads the module for a closed dialog.
    Timer1->stop();
    ServiceDialog::done(result);
}

void THWLim::showUnsupported()
{
    VLimit->setText(kUnsupported);
    CLimit->setText(kUnsupported);
}

// A reading equal to scale stands for the full nominal value. With vnom 3000, r3 25000 and scale
// 50000 the voltage limit is 25000 * 3000 / 50000 = 1500 V. vnom is in volts and inomA in amperes;
// the table's exponents for the device class choose the unit labels.
void THWLim::showScaled(double vnom, double inomA, double r3, double r1, double scale)
{
    const CInit &res = ResolutionTable();
    const unsigned c = m_deviceClass;
    UnitLabelV->setText(res.GetVoltageExponent(c) == 3 ? QStringLiteral("kV") : QStringLiteral("V"));
    VLimit->setText(res.FormatValue('V', vnom, r3 * vnom / scale, c));
    // An exponent other than -6, -3 or 0 leaves the label as it was, which after a percent display
    // would still be "%".
    const double ie = res.GetCurrentExponent(c);
    if (ie == -6)
        UnitLabelI->setText(QStringLiteral("\u00B5A"));
    else if (ie == -3)
        UnitLabelI->setText(QStringLiteral("mA"));
    else if (ie == 0)
        UnitLabelI->setText(QStringLiteral("A"));
    CLimit->setText(res.FormatValue('C', inomA, r1 * inomA / scale, c));
}

void THWLim::Timer1Timer()
{
    if (hvcontrol::calibrationWordGiven()) {
        showRaw();
        return;
    }
    const uint8_t c = m_deviceClass;
    auto scaled = [this](auto &m, const HVNominal &nominal, double scale) {
        // The reading of GetHwCurrentLimit is the one shown as voltage limit, and that of
        // GetHwVoltageLimit as current limit. showRaw pairs them the same way, so change both
        // places together.
        const double r3 = double(m.GetHwCurrentLimit());
        const double r1 = double(m.GetHwVoltageLimit());
        // The nominal current is held in nanoamperes: 1000000 becomes 0.001 A.
        showScaled(nominal.voltage, double(nominal.current) * 1e-9, r3, r1, scale);
    };
    // Module-wide nominal values; "unsupported" below release 3.0.
    auto moduleLimits = [&](auto *m, double scale) {
        if (!m)
            return;
        if (releaseBelow3(m->GetDeviceInfo()))
            showUnsupported();
        else
            scaled(*m, m->GetNominalValues(), scale);
    };
    // The divisor belongs to the command class: 50000 for the Std classes, 1e7 for the SHP ones.
    // Classes 0, 1 and 2 use module-wide nominal values, while 3, 6 and 7 use those of one channel
    // and so have to address it first.
    switch (c) {
    case 0:
        moduleLimits(servedModule<THVModul16Std>(c), 50000.0);
        break;
    case 1:
    case 2:
        moduleLimits(servedModule<THVModul24SHP>(c), 1e7);
        break;
    case 3:
        if (auto *m = servedModule<THVModul24SHP>(c)) {
            onChannel(*m, m_channel, [&] {
                // The nominal values are requested before the release is checked; below release
                // 3.0 they are simply not used.
                const HVNominal nominal = m->GetChannelNominal();
                if (releaseBelow3(m->GetDeviceInfo()))
                    showUnsupported();
                else
                    scaled(*m, nominal, 1e7);
            });
        }
        break;
    case 6:
        if (auto *m = servedModule<THVModul8Std>(c))
            onChannel(*m, m_channel, [&] { scaled(*m, m->GetChannelNominal(), 50000.0); });
        break;
    case 7:
        if (auto *m = servedModule<THVModul244SHP>(c))
            onChannel(*m, m_channel, [&] { scaled(*m, m->GetChannelNominal(), 1e7); });
        break;
    case 20:
    case 21:
    case 24:
    case 25:
        if (auto *m = servedModule<THVMod24f>(c)) {
            onChannel(*m, m_channel, [&] {
                // These classes are shown in percent, without nominal values. The labels are set
                // on every tick because showScaled changes them for other classes.
                UnitLabelV->setText(QStringLiteral("%"));
                UnitLabelI->setText(QStringLiteral("%"));
                HVValue24 current, voltage;
                // Class 21 is asked for limit 3 before limit 2, the other classes the other way
                // round. Only the order of the requests differs; limit 2 is the voltage and limit
                // 3 the current in both cases.
                if (c == 21)
                    current = m->GetHwLimit3();
                voltage = m->GetHwLimit2();
                if (c != 21)
                    current = m->GetHwLimit3();
                // The value is carried as the bits of a float and shown without decimals, so 99.6
                // reads "100".
                VLimit->setText(patternText(objset::bitsToFloat(voltage.value), 1, 0));
                CLimit->setText(patternText(objset::bitsToFloat(current.value), 1, 0));
            });
        }
        break;
    default:
        break;
    }
}

// Writes the readings as plain integers, without nominal values or divisor, and leaves the unit
// labels alone. Classes 20, 21, 24 and 25 have no branch here, so their fields stay unchanged in
// this mode. The release is checked for the same classes as in the scaled display: 0 to 3, but not
// 6 and 7.
void THWLim::showRaw()
{
    const uint8_t c = m_deviceClass;
    auto raw = [this](auto &m, bool checkRelease) {
        if (checkRelease && releaseBelow3(m.GetDeviceInfo())) {
            showUnsupported();
            return;
        }
        CLimit->setText(QString::number(m.GetHwVoltageLimit()));
        VLimit->setText(QString::number(m.GetHwCurrentLimit()));
    };
    switch (c) {
    case 0:
        if (auto *m = servedModule<THVModul16Std>(c))
            raw(*m, true);
        break;
    case 1:
    case 2:
    case 3:
        if (auto *m = servedModule<THVModul24SHP>(c))
            raw(*m, true);
        break;
    case 6:
        if (auto *m = servedModule<THVModul8Std>(c))
            raw(*m, false);
        break;
    case 7:
        if (auto *m = servedModule<THVModul244SHP>(c))
            raw(*m, false);
        break;
    default:
        break;
    }
}
