// "Configurations of the module" dialog.
#include "confighvm.h"

#include "servedmodule.h"

#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/nmt.h"
#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"
#include "ui/cmdline.h"
#include "ui/entryrules.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <charconv>
#include <cmath>

using namespace hvcontrol::access;
using hvcontrol::service::servedModule;

// Reads and changes the bit rate, error threshold or relay mask of the module whose device class
// is m_kind; until SetModuleKind is called that is class 0. For each action target() binds the
// module's calls into a Target, where an unset function marks a feature the class lacks. While the
// dialog is open, Timer1Timer reads the selected item into Edit1. Typing stops that timer; Enter
// or Ok goes through Edit1KeyPress to the matching enter method, which checks the entry, writes it
// if it differs, and shows what the module then reports. Closing ends the polling and resumes the
// paused windows.
TConfig *Config = nullptr;

namespace {

enum Item { BitRateItem = 0, ThresholdItem = 1, RelayItem = 2 };
const QString kNotImplemented = QStringLiteral("Not implemented!");
const QString kCaption = QStringLiteral("ovraHVM");
// Digest of the hidden word that lifts the 20 % threshold limit.
constexpr const char *kSetupsDigest = "d5a5b03f0d90d7dbc3968746d92e9772541b5db1a3dcd7701f28607023484e2b";
constexpr int kWriteSettleMs = 500;
const char *const kRelayTexts[7] = {
    "hardware current limit",
    "voltage limit",
    "software current trip",
    "safety loop",
    "fast regulation error",
    "all channels are set  to off then the HV will discharged without a ramp",
    "all channels has been ramped to off",
};

// These kinds give their threshold directly in percent, so they use getPercent and setPercent and
// the unit label %, and need neither a nominal voltage nor a ThresholdScale.
bool objectSetKind(unsigned kind) { return kind >= 20; }
bool ioKind(unsigned kind) { return kind == 4 || kind == 5 || kind == 8; }

QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// Formats the float itself, not its double: 0.1f gives 0.1, while widened to double first it would
// give 0.10000000149011612. to_chars writes no terminating zero, so the length comes from r.ptr.
QString shortestFloat(float f)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

void sendNmtStart() { TNmt::SendCommand({1, 0xC4}); }

void conversionError(const QString &text, bool integer)
{
    platform::messageBox(QStringLiteral("'%1' is not a valid %2").arg(text, integer ? QStringLiteral("integer value")
                                                                                  : QStringLiteral("floating point value")),
                         QStringLiteral("Error"), platform::Ok, platform::PromptIcon::Error);
}

}  // namespace

// How the threshold of a kind is scaled: raw = V x full / Vnom.
struct ThresholdScale {
    // Raw value that stands for the whole nominal voltage. With 50000 and Vnom 3000 V, 600 V is
    // raw 10000. It is a divisor in thresholdText, so a bound scale must not leave it at 0.
    double full = 0;
    uint32_t maxRaw = 0;
    bool integerInput = false;     // device class 0: whole volts typed
    bool readBackInteger = false;  // read-back shows the integer part
    bool afterWriteInteger = false;
};

// Built anew by target() for each action, as its functions hold a plain pointer to the module.
// Check module first: when it is null nothing else is set, and calling an empty std::function
// throws.
struct TConfig::Target {
    CommandObject *module = nullptr;
    std::function<uint16_t()> getBitRate;
    std::function<void(uint16_t)> setBitRate;
    std::function<double()> release;  // unset: the kind has no firmware-dependent items
    // Classic threshold (unset when the kind has none).
    std::function<uint32_t()> getRaw;
    std::function<void(uint32_t)> setRaw;
    std::function<uint16_t()> nominalVoltage;
    ThresholdScale scale;
    // Object-set threshold in percent.
    std::function<float()> getPercent;
    std::function<void(float)> setPercent;
    // Relay mask (unset when the kind has none).
    std::function<uint8_t()> getRelay;
    std::function<void(uint8_t)> setRelay;

    bool hasThreshold() const { return bool(getRaw) || bool(getPercent); }
};

namespace {

template <class M>
void bindCommon(TConfig::Target &t, M *m)
{
    t.module = m;
    t.getBitRate = [m] { return m->GetBitRate(); };
    t.setBitRate = [m](uint16_t v) { m->SetBitRate(v); };
}

// Brings thresholds of different word sizes to one uint32_t interface. The setter casts back to
// the type the module's getter returns, which would cut larger values, so callers must keep within
// scale.maxRaw as enterThreshold does.
template <class M>
void bindClassicThreshold(TConfig::Target &t, M *m, ThresholdScale scale)
{
    t.getRaw = [m] { return uint32_t(m->GetErrorThreshold()); };
    t.setRaw = [m](uint32_t v) { m->SetErrorThreshold(decltype(m->GetErrorThreshold())(v)); };
    t.nominalVoltage = [m] { return m->GetNominalValues().voltage; };
    t.scale = scale;
}

template <class M>
void bindRelay(TConfig::Target &t, M *m)
{
    t.getRelay = [m] { return m->GetRelayMask(); };
    t.setRelay = [m](uint8_t v) { m->SetRelayMask(v); };
}

template <class M>
void bindRelease(TConfig::Target &t, M *m)
{
    t.release = [m] { return releaseNumber(QString::fromLatin1(m->GetDeviceInfo().release)); };
}

// The flags are integerInput, readBackInteger and afterWriteInteger, in that order. kScale24Int
// thus drops the fraction in the periodic read-back but shows it right after a write.
const ThresholdScale kScale16Int{50000, 0xFFFF, true, true, true};
const ThresholdScale kScale16{50000, 0xFFFF, false, false, false};
const ThresholdScale kScale24Int{1e7, 0xFFFFFF, false, true, false};
const ThresholdScale kScale24{1e7, 0xFFFFFF, false, false, false};

// Volts shown for a raw threshold; the product r x Vnom is formed in 64 bits.
QString thresholdText(uint32_t raw, uint16_t vnom, const ThresholdScale &s, bool afterWrite)
{
    // Raw 4166 at Vnom 6000 V and full 50000 is 24996000 / 50000: shown as 499 where the integer
    // part is asked for, otherwise as 499.92.
    const bool integer = afterWrite ? s.afterWriteInteger : s.readBackInteger;
    const uint64_t product = uint64_t(raw) * vnom;
    if (integer)
        return QString::number(product / uint64_t(s.full));
    return shortest(double(product) / s.full);
}

// Goes through the displayed text on purpose, so that a comparison with typed input sees the same
// rounding as the user does.
double thresholdVolts(uint32_t raw, uint16_t vnom, const ThresholdScale &s, bool afterWrite)
{
    return thresholdText(raw, vnom, s, afterWrite).toDouble();
}

}  // namespace

// Maps the device class to the module type its window serves and binds just the features that
// class has. The result stays empty if no such module is served.
TConfig::Target TConfig::target() const
{
    Target t;
    const uint8_t kind = m_kind;
    switch (kind) {
    case 0:
        if (auto *m = servedModule<THVModul16Std>(kind)) {
            bindCommon(t, m);
            bindClassicThreshold(t, m, kScale16Int);
            bindRelay(t, m);
            bindRelease(t, m);
        }
        break;
    case 1:
    case 2:
    case 3:
        if (auto *m = servedModule<THVModul24SHP>(kind)) {
            bindCommon(t, m);
            bindClassicThreshold(t, m, kScale24Int);
            bindRelay(t, m);
            // Without a release function, restrictItem applies no firmware limit to the class.
            if (kind != 3)
                bindRelease(t, m);
        }
        break;
    case 4:
    case 5:
    case 8:
        if (auto *m = servedModule<THVModulIOStd>(kind)) {
            bindCommon(t, m);
            bindRelease(t, m);
        }
        break;
    case 6:
        if (auto *m = servedModule<THVModul8Std>(kind)) {
            bindCommon(t, m);
            bindClassicThreshold(t, m, kScale16);
        }
        break;
    case 7:
        if (auto *m = servedModule<THVModul244SHP>(kind)) {
            bindCommon(t, m);
            bindClassicThreshold(t, m, kScale24);
        }
        break;
    default:
        // Kinds 9 to 19 match no case and fail this test too, so they give an empty target and the
        // dialog reads and writes nothing for them.
        if (objectSetKind(kind)) {
            if (auto *m = servedModule<THVMod24f>(kind)) {
                bindCommon(t, m);
                t.getPercent = [m] { return m->GetErrorThreshold(); };
                t.setPercent = [m](float v) { m->SetErrorThreshold(v); };
                // The relay mask is offered for the 16-channel object-set modules only.
                if (moduleFamily(kind).window == ModuleWindowId::HV638xxxf)
                    bindRelay(t, m);
            }
        }
        break;
    }
    return t;
}

TConfig::TConfig(QWidget *parent)
    : hvcontrol::ServiceDialog(QStringLiteral("Config"), QStringLiteral("Configurations of the module"), 12, parent),
      hvcontrol::Provides<hvcontrol::ModuleSetupPort>(this)
{
    auto *grid = new QGridLayout(this);
    auto named = [this](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    ComboBox1 = named(new QComboBox(this), "ComboBox1");
    ComboBox1->addItems({QStringLiteral("bit rate"), QStringLiteral("threshold for the evaluation of errors"),
                         QStringLiteral("bitmask for the control of the relay on the HV generator too grounding")});
    // addItems has selected the first entry; -1 tells showEvent that the dialog has not been shown
    // yet. The signals are connected further down, so this change triggers no read-back.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setMinimumWidth(521);
    Edit1 = named(new QLineEdit(QStringLiteral("Edit1"), this), "Edit1");
    Label1 = named(new QLabel(QStringLiteral("kbit/s"), this), "Label1");
    LabRM = named(new QLabel(QStringLiteral("Bit mask to switch on the relay if: "), this), "LabRM");
    LabRM->hide();
    CheckListBox1 = named(new QListWidget(this), "CheckListBox1");
    for (const char *text : kRelayTexts) {
        auto *item = new QListWidgetItem(QString::fromLatin1(text), CheckListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    CheckListBox1->hide();
    CheckListBox1->setEnabled(false);
    Button1 = named(new QPushButton(QStringLiteral("&Cancel"), this), "Button1");
    Button2 = named(new QPushButton(QStringLiteral("&Ok"), this), "Button2");
    Button3 = named(new QPushButton(QStringLiteral("NMT Start"), this), "Button3");
    Button3->hide();
    Button3->setEnabled(false);
    Button4 = named(new QPushButton(QStringLiteral("NMT Stop to store permanently"), this), "Button4");
    // Push buttons in a QDialog are auto-default, so Enter in the field could click one of them.
    // Enter has to reach Edit1KeyPress instead.
    Button2->setAutoDefault(false);
    Button1->setAutoDefault(false);
    Button4->setAutoDefault(false);

    grid->addWidget(ComboBox1, 0, 0, 1, 3);
    grid->addWidget(LabRM, 1, 0);
    grid->addWidget(Edit1, 2, 0);
    grid->addWidget(Label1, 2, 1);
    grid->addWidget(CheckListBox1, 3, 0, 1, 3);
    grid->addWidget(Button1, 4, 0);
    grid->addWidget(Button2, 4, 1);
    grid->addWidget(Button3, 5, 0);
    grid->addWidget(Button4, 5, 1);

    // activated comes only from a pick by the user and follows currentIndexChanged, so
    // ComboBox1Change has already run when ComboBox1Click starts. A change made by code reaches
    // ComboBox1Change alone.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Click(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { ComboBox1Change(); }); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &TConfig::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TConfig::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TConfig::Button4Click);
    Edit1->installEventFilter(this);
    CheckListBox1->installEventFilter(this);

    Timer1 = addPollTimer(QStringLiteral("Timer1"), 1000, [this] { Timer1Timer(); }, DialogTimerId::ConfigTimer1);
}

TConfig::~TConfig()
{
    // The child widgets are deleted later, by the QWidget base. With the filters still installed,
    // their last events would be sent to a dialog whose own members are already gone.
    Edit1->removeEventFilter(this);
    CheckListBox1->removeEventFilter(this);
}

bool TConfig::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == Edit1 || watched == CheckListBox1) &&
        forwardEntryKey(event, [this](int key) { Edit1KeyPress(key); }, Edit1))
        return true;
    return ServiceDialog::eventFilter(watched, event);
}

void TConfig::showEvent(QShowEvent *event)
{
    ServiceDialog::showEvent(event);
    hvcontrol::markNotApplied(Edit1, false);
    hvcontrol::enableTimer(Timer1);
    // First show only: later shows keep the item last selected. Signals are blocked because the
    // field is set up right here.
    if (ComboBox1->currentIndex() < 0) {
        const QSignalBlocker block(ComboBox1);
        ComboBox1->setCurrentIndex(BitRateItem);
        Edit1->setEnabled(true);
        Edit1->show();
    }
    switch (ComboBox1->currentIndex()) {
    case BitRateItem:
        Label1->setText(QStringLiteral("kbit/s"));
        break;
    case ThresholdItem:
        Label1->setText(objectSetKind(m_kind) ? QStringLiteral("%") : QStringLiteral("V"));
        break;
    default:
        Label1->clear();
        Edit1->setEnabled(false);
        Edit1->hide();
        CheckListBox1->setEnabled(true);
        CheckListBox1->show();
        // The check boxes are filled only in ComboBox1Change, not on the timer, so a dialog
        // reopened on the relay item has to run it to show the present mask.
        guarded([this] { ComboBox1Change(); });
        break;
    }
}

void TConfig::done(int result)
{
    // The timer stops first, since a further tick would pause the windows again after they were
    // resumed.
    Timer1->stop();
    // The windows' refresh was paused by the read-back: it runs again once the dialog is closed.
    m_paused.resumeAll();
    ServiceDialog::done(result);
}

// Sets the selection back to the bit rate where the class does not offer the item. Classes 0 to 2
// lose both other items below release 3.0; classes 6 and 7, and object-set kinds without a relay
// mask, lose just the relay item. Classes 4, 5 and 8 go back on any click, otherwise only below
// release 3.0.
void TConfig::restrictItem(bool onClick)
{
    const Target t = target();
    if (!t.module)
        return;
    // Without the blocker, setCurrentIndex would start ComboBox1Change again from inside itself.
    const QSignalBlocker block(ComboBox1);
    const unsigned kind = m_kind;
    if (kind <= 2) {
        if (t.release && t.release() < 3.0)
            ComboBox1->setCurrentIndex(BitRateItem);
    } else if (kind == 6 || kind == 7 || (objectSetKind(kind) && !t.getRelay)) {
        if (ComboBox1->currentIndex() == RelayItem)
            ComboBox1->setCurrentIndex(BitRateItem);
    } else if (ioKind(kind)) {
        if (onClick || (t.release && t.release() < 3.0))
            ComboBox1->setCurrentIndex(BitRateItem);
    }
}

void TConfig::ComboBox1Click()
{
    guarded([this] {
        const int picked = ComboBox1->currentIndex();
        restrictItem(true);
        // The pick already ran the item change; a snap-back has to redraw the field for the item it left.
        if (ComboBox1->currentIndex() != picked)
            ComboBox1Change();
    });
}

void TConfig::ComboBox1Change()
{
    // The order matters: the item is corrected before Timer1Timer reads it from the module, and
    // that read fills Edit1 before the relay branch takes the mask from its text.
    restrictItem(false);
    // A text typed for the item left is given up: the field shows the new item's value.
    platform::takeAsProgramText(Edit1);
    Timer1Timer();
    const int item = ComboBox1->currentIndex();
    if (item != RelayItem) {
        CheckListBox1->setEnabled(false);
        CheckListBox1->hide();
        Edit1->setEnabled(true);
        Edit1->show();
    }
    if (item == BitRateItem) {
        LabRM->hide();
        Label1->setText(QStringLiteral("kbit/s"));
    } else if (item == ThresholdItem) {
        LabRM->hide();
        Label1->setText(objectSetKind(m_kind) ? QStringLiteral("%") : QStringLiteral("V"));
    } else if (item == RelayItem) {
        LabRM->show();
        CheckListBox1->setEnabled(true);
        CheckListBox1->show();
        // Edit1 carries the mask as a decimal number: 5 ticks items 0 and 2. The text "Not
        // implemented!" converts to 0 and leaves all boxes clear.
        const int mask = Edit1->text().trimmed().toInt();
        for (int i = 0; i < 7; ++i)
            CheckListBox1->item(i)->setCheckState((mask >> i) & 1 ? Qt::Checked : Qt::Unchecked);
    }
}

void TConfig::Timer1Timer()
{
    const Target t = target();
    if (!t.module)
        return;
    // Repeated on each read-back, so that a class set while the dialog is open has its window
    // paused too. It follows the module check, so a class with no module pauses nothing.
    m_paused.pause(m_kind);
    switch (ComboBox1->currentIndex()) {
    case BitRateItem:
        hvcontrol::showModuleText(Edit1, QString::number(t.getBitRate()));
        break;
    case ThresholdItem:
        Label1->setText(objectSetKind(m_kind) ? QStringLiteral("%") : QStringLiteral("V"));
        if (t.getPercent) {
            hvcontrol::showModuleText(Edit1, shortestFloat(t.getPercent()));
        } else if (t.getRaw) {
            const uint16_t vnom = t.nominalVoltage();
            hvcontrol::showModuleText(Edit1, thresholdText(t.getRaw(), vnom, t.scale, false));
        } else {
            hvcontrol::showModuleText(Edit1, kNotImplemented);
        }
        break;
    case RelayItem:
        hvcontrol::showModuleText(Edit1, t.getRelay ? QString::number(int(t.getRelay())) : kNotImplemented);
        break;
    default:
        break;
    }
}

bool TConfig::enterBitRate(const Target &t)
{
    bool ok = false;
    const int v = Edit1->text().trimmed().toInt(&ok);
    if (!ok) {
        conversionError(Edit1->text(), true);
        return false;
    }
    // The comparison and the check of allowed rates use the full int, before the cast to uint16_t:
    // 65536 plus a valid rate is not mistaken for that rate.
    if (v != t.getBitRate()) {
        if (hvcontrol::service::allowedBitRate(v)) {
            t.setBitRate(uint16_t(v));
            settle(kWriteSettleMs);
        } else {
            hvcontrol::service::refuseBitRate();
        }
    }
    // Shows the module's own value in every case, so a refused rate is replaced by the one in
    // force. Refusal still returns true; only text that is no number returns false.
    Edit1->setText(QString::number(t.getBitRate()));
    if (m_kind == 0)
        sendNmtStart();
    repaint();
    return true;
}

bool TConfig::enterThreshold(const Target &t)
{
    const QString text = Edit1->text().trimmed();
    const bool unlimited = hvcontrol::hiddenWordGiven(QStringLiteral("SetupsWord"), QLatin1String(kSetupsDigest));
    auto refuse = [] { platform::messageBox(QStringLiteral("Wrong value, max. is 20% of nominal voltage!"), kCaption); };
    if (t.getPercent) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok) {
            conversionError(Edit1->text(), false);
            return false;
        }
        // Compared as float because the module holds a float: 0.1 as a double differs from 0.1f,
        // and an unchanged value would be written again.
        if (float(v) != t.getPercent()) {
            // The hidden word lifts the upper limit only. A negative percentage stays refused.
            if ((v <= 20 || unlimited) && v >= 0) {
                t.setPercent(float(v));
                settle(kWriteSettleMs);
            } else {
                refuse();
            }
        }
        Edit1->setText(shortestFloat(t.getPercent()));
        return true;
    }
    const uint16_t vnom = t.nominalVoltage();
    bool ok = false;
    // An integer scale rejects "12.5" as a conversion error instead of rounding it.
    const double v = t.scale.integerInput ? double(text.toInt(&ok)) : text.toDouble(&ok);
    if (!ok) {
        conversionError(Edit1->text(), t.scale.integerInput);
        return false;
    }
    // An entry equal to the periodic read-back is not written, so Enter on an untouched field
    // leaves the module's raw value alone even where the display drops its fraction.
    if (v != thresholdVolts(t.getRaw(), vnom, t.scale, false)) {
        // Without a nominal voltage there is no scale: refused like a value above the limit. A value the
        // module's word cannot hold is refused as well, never cut to a different threshold.
        const double raw = vnom == 0 ? -1 : std::trunc(v * t.scale.full / vnom);
        // Holds even with the limit lifted: at Vnom 3000 V and full 50000, 3932 V gives raw 65533
        // and fits 16 bits, while 3933 V gives 65550 and is refused. The 20 % limit there would be
        // 600 V.
        const bool inRange = vnom != 0 && v >= 0 && raw <= double(t.scale.maxRaw);
        if (inRange && (v <= 0.2 * vnom || unlimited)) {
            t.setRaw(uint32_t(raw));
            settle(kWriteSettleMs);
        } else {
            refuse();
        }
    }
    Edit1->setText(thresholdText(t.getRaw(), vnom, t.scale, true));
    return true;
}

// Starts from the mask in the module and changes bits 0 to 6 only, so bit 7 is kept: 0x83 with
// just the first box ticked becomes 0x81. The caller must have checked getRelay, as this method
// calls both relay functions.
void TConfig::enterRelayMask(const Target &t)
{
    const uint8_t present = t.getRelay();
    uint8_t m = present;
    for (int i = 0; i < 7; ++i) {
        if (CheckListBox1->item(i)->checkState() == Qt::Checked)
            m = uint8_t(m | 1u << i);
        else
            m = uint8_t(m & ~(1u << i));
    }
    if (m != present)
        t.setRelay(m);
    settle(kWriteSettleMs);
    Edit1->setText(QString::number(int(t.getRelay())));
    // Reads the mask once more and sets the boxes from it, so they show what the module holds and
    // not what was ticked.
    ComboBox1Change();
}

// Key 13 is Enter, which Button2Click passes in as well. Text that is no number returns early: no
// NMT start is sent and the timer is not restarted, so the text stays for correction. A value
// refused for its size does go on to both steps, with the module's value back in the field.
void TConfig::Edit1KeyPress(int key)
{
    if (key != 13) {
        Timer1->stop();
        return;
    }
    const Target t = target();
    if (t.module) {
        switch (ComboBox1->currentIndex()) {
        case BitRateItem:
            if (!enterBitRate(t))
                return;
            break;
        case ThresholdItem:
            if (!t.hasThreshold())
                Edit1->setText(kNotImplemented);
            else if (!enterThreshold(t))
                return;
            break;
        case RelayItem:
            if (t.getRelay)
                enterRelayMask(t);
            else
                Edit1->setText(kNotImplemented);
            break;
        default:
            break;
        }
    }
    sendNmtStart();
    hvcontrol::enableTimer(Timer1);
}

void TConfig::Button2Click()
{
    // A value the module did not take stays in its field, and the dialog stays open.
    if (applyEntry(Edit1, [this] { Edit1KeyPress(13); }))
        close();
}

void TConfig::Button3Click()
{
    sendNmtStart();
}

void TConfig::Button4Click()
{
    TNmt::SendCommand({1, 0xC8});
}
