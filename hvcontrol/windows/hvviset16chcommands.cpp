// Commands of the 16-channel I/O-card window: its own commands and their dialogs (set values, ramp,
// filter, channel selection, status words, kill, emergency off, ramp mode, supplies, device information).
#include "hvviset16ch.h"
#include "hvviset16ch_p.h"

#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "ui/statusword.h"

#include "platform/prompt/prompt.h"

#include <QDialog>
#include <cmath>
#include <limits>

using namespace hvcontrol::iocard16;

// ---- commands ----

std::optional<access::HVNominal> THV613xxx::channelNominal(int ch)
{
    // The two failures look the same to callers: a refused channel leaves n unread, an unanswered
    // read leaves its state not valid, and both give nothing. onChannel has set the remembered
    // channel again before the state is looked at, so a failed read does not leave the command
    // object on ch.
    access::HVNominal n;
    if (!onChannel(ch, [&] { n = GetModule()->GetChannelNominal(); }) || n.state != access::kStateValid)
        return std::nullopt;
    return n;
}

// Returns true once a command is taken, even if its dialog was cancelled or the card gave no
// answer; false leaves the command to the caller. Channel selection is sorted out first because it
// also works without a card.
bool THV613xxx::familyCommand(ClassicCmd cmd)
{
    switch (cmd) {
    case C::SelectChannel: selectChannelDialog(); return true;
    default: break;
    }
    // Handlers such as rampDialog and kill use GetModule() without testing it, so a command that
    // needs the card must stay below this check.
    if (!GetModule())
        return false;
    switch (cmd) {
    case C::SetVoltage:
    case C::SetCurrent:
    case C::CurrentTrip: channelValueDialog(cmd); return true;
    case C::VoltageAll: allChannelsVoltage(); return true;
    case C::CurrentTripAll: allChannelsCurrentTrip(); return true;
    case C::Ramp: rampDialog(); return true;
    case C::Filter: filterDialog(); return true;
    case C::StatusWord1: statusWord(1); return true;
    case C::StatusWord3: statusWord(3); return true;
    case C::Kill: kill(); return true;
    case C::GeneralEmcyOff: generalEmcyOff(); return true;
    case C::VsetRampMode: rampMode(); return true;
    case C::Supplies: supplies(); return true;
    case C::DeviceInfo: deviceInformation(); return true;
    case C::Vnominal: nominalVoltage(); return true;
    case C::Inominal: nominalCurrent(); return true;
    case C::DownloadSequence: downloadSequence(); return true;
    case C::TriggerTime: triggerTime(); return true;
    case C::Polarity:
        if (hvcontrol::PolaritySwitchPort *p = hvcontrol::port<hvcontrol::PolaritySwitchPort>()) {
            p->SetChannel(uint8_t(selectedChannel()));
            p->ShowForModule(GetModule());
        }
        // The command counts as taken even when no polarity port is there to open.
        return true;
    default: return false;
    }
}

// Runs in a fixed order: read the channel's nominal values, ask for the number, convert it against
// them, then write. A step that fails ends the command before the write, so the card keeps its
// value. familyCommand passes three commands here, which is why the default branches can stand for
// the current trip.
void THV613xxx::channelValueDialog(ClassicCmd cmd)
{
    // A class-4 card has no set currents (its channels 8-15 are channels of their own): no dialog, no write,
    // as its rows take none.
    if (cmd == C::SetCurrent && (!GetModule() || GetModule()->GetDeviceClass() == 4))
        return;
    const int s = selectedChannel();
    const size_t row = size_t(s);
    const std::optional<access::HVNominal> n = channelNominal(s);
    if (!n)
        return;  // the nominal values did not come: nothing is converted against stale ones
    QString caption, proposed;
    switch (cmd) {
    case C::SetVoltage: caption = QStringLiteral("Input a set voltage"); proposed = Vset[row]->text(); break;
    case C::SetCurrent: caption = QStringLiteral("Input a set current"); proposed = Iset[row]->text(); break;
    default: caption = QStringLiteral("Input a threshold for software current trip "); proposed = ITrip[row]->text(); break;
    }
    // Cancel writes nothing: the proposed text is a display-rounded value, not the set one.
    const auto entry = askNumber({caption, QStringLiteral("for channel ") + QString::number(s), proposed});
    if (!entry)
        return;
    const auto &[value, ruled] = *entry;
    // A set current takes the same conversion as a current trip, scaled by the nominal current of
    // row s; the set voltage alone uses the voltage exponent and nominal voltage. The range shown
    // on refusal is split the same way, so the two choices must be changed together.
    const std::optional<uint16_t> raw =
        cmd == C::SetVoltage ? hvcontrol::dialogVoltageRaw(value, voltageExponent(), n->voltage, false)
                             : hvcontrol::dialogCurrentTripRaw(value, currentExponent(), n->current);
    const bool voltage = cmd == C::SetVoltage;
    const std::optional<access::HVValue> v =
        acceptedValue(raw, ruled,
                      voltage ? classicRange(hvcontrol::ClassicAdapter::RowItem::VoltageSet, n->voltage)
                              : classicRange(hvcontrol::ClassicAdapter::RowItem::CurrentTrip, double(n->current)));
    if (!v)
        return;
    // onChannel selects the target for the length of the write and then goes back. For row 3 a set
    // voltage goes out on channel 3, a set current on channel 11, and the remembered channel is
    // selected again after either.
    THVModulIOStd *m = GetModule();
    if (cmd == C::SetVoltage)
        onChannel(s, [&] { m->SetVoltage(*v); });
    else if (cmd == C::SetCurrent)
        onChannel(s + 8, [&] { m->SetVoltage(*v); });  // row s's set current is channel s + 8's set value
    else
        onChannel(s, [&] { m->SetCurrentTrip(*v); });
}

void THV613xxx::allChannelsVoltage() { allChannelsValue(hvcontrol::ClassicAdapter::RowItem::VoltageSet); }
void THV613xxx::allChannelsCurrentTrip() { allChannelsValue(hvcontrol::ClassicAdapter::RowItem::CurrentTrip); }

// Asks once, proposing the selected channel's text, and hands writeAllChannels a conversion that
// it applies to a nominal value. The selected channel's own nominal value has to be readable
// first, since it serves as the reference.
void THV613xxx::allChannelsValue(hvcontrol::ClassicAdapter::RowItem item)
{
    const bool voltage = item == hvcontrol::ClassicAdapter::RowItem::VoltageSet;
    const int s = selectedChannel();
    const std::optional<access::HVNominal> n = channelNominal(s);
    if (!n)
        return;
    // The caption names the unit the number is read in: the one shown beside the rows.
    const QString caption =
        voltage ? QStringLiteral("Input the set voltage in %1 for all channels ").arg(hvcontrol::voltageUnitName(voltageExponent()))
                : QStringLiteral("Input a threshold of software current trip in %1")
                      .arg(hvcontrol::currentUnitName(currentExponent()).value_or(QStringLiteral("A")));
    const auto entry = askNumber({caption, modulePrompt(adapter()), (voltage ? Vset : ITrip)[size_t(s)]->text()});
    if (!entry)
        return;
    // Each channel is converted as its single-channel dialog converts it, with its own nominal values; a
    // value beyond one of them is refused, nothing sent.
    const uint64_t reference = voltage ? n->voltage : n->current;
    // Starts at the selected channel's nominal value, so the refusal below has a limit to show
    // even if writeAllChannels leaves it alone.
    uint64_t lowest = reference;
    const bool written = writeAllChannels(
        item, reference,
        [&](uint64_t nominal) -> std::optional<uint32_t> {
            const std::optional<uint16_t> raw =
                voltage ? hvcontrol::dialogVoltageRaw(entry->first, voltageExponent(), uint32_t(nominal), false)
                        : hvcontrol::dialogCurrentTripRaw(entry->first, currentExponent(), nominal);
            // An empty result is how the conversion reports a refused value; a good one is merely
            // widened from 16 to 32 bits.
            return raw ? std::optional<uint32_t>(*raw) : std::nullopt;
        },
        &lowest);
    if (!written)
        hvcontrol::rejectValue(entry->second, classicRange(item, double(lowest)));
}

void THV613xxx::rampDialog()
{
    THVModulIOStd *m = GetModule();
    // Just the state of this read is used: a card that does not answer gets no dialog. The speed
    // itself is not scaled by the nominal values.
    const access::HVNominal n = m->GetNominalValues();
    if (n.state != access::kStateValid)
        return;
    const std::optional<QString> answer =
        platform::prompt().input({QStringLiteral("Input the ramp speed "), modulePrompt(adapter()), Ramp->text()});
    if (!answer || answer->isEmpty())
        return;  // Cancel and an empty answer write nothing
    QString ruled;
    const std::optional<double> typed = hvcontrol::typedNumber(*answer, &ruled);
    if (!typed)
        return;
    const double r = *typed;
    // The lower bound lies slightly under the 0.04 shown in the refusal, so a typed 0.04 is not
    // lost to rounding.
    if (r < 0.03999 || r > 10.0) {
        // The speed as typed, in percent like its range.
        hvcontrol::rejectValue(ruled, {0.04, 10, RampLabel2->text()});
        return;
    }
    // The range check above keeps the result between 22 (for 0.04: 0.045 * 500 = 22.5, cut) and
    // 5002 (for 10), so the cast to 16 bits loses nothing.
    m->SetRampSpeed(uint16_t(std::trunc((r + 0.005) * 500)));
}

void THV613xxx::filterDialog()
{
    THVModulIOStd *m = GetModule();
    std::optional<QString> answer;
    // Asks again as long as the answer holds a comma or a point, so a fraction is not cut to a
    // whole number unnoticed. Each round proposes the field's text, not the refused answer.
    do {
        answer = platform::prompt().input(
            {QStringLiteral("Input the first filter notch frequency "), modulePrompt(adapter()), Filter->text()});
        if (!answer)
            return;  // Cancel writes nothing
    } while (answer->contains(QLatin1Char(',')) || answer->contains(QLatin1Char('.')));
    // The full 64-bit range is allowed here, so this step refuses only what is not a whole number
    // or does not fit; whether the frequency is usable is left to filterWord.
    const hvcontrol::Conversion c =
        hvcontrol::parseInteger(*answer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return;
    }
    // A frequency for which filterWord gives no word is not written, and no message is shown here.
    if (const std::optional<uint16_t> w = hvcontrol::filterWord(qint64(*c.value)))
        m->SetFilter(*w);
}

void THV613xxx::selectChannelDialog()
{
    const int previous = selectedChannel();
    const std::optional<QString> answer = platform::prompt().input(
        {QStringLiteral("Select a new channel of modul"), ChLabel[size_t(previous)]->text(), QString::number(previous)});
    // Cancel stands for the current channel and passes through the same check as a typed one.
    const qint64 channel = answer ? hvcontrol::leadingInteger(*answer) : previous;
    // Every class stays within the eight rows; the cards that report their count also below it. Checked
    // before any narrowing: 256 is not channel 0.
    qint64 limit = kRows;
    // Without a card, or with class 254, the limit stays at eight. Otherwise a card reporting 4
    // channels allows 0 to 3, one reporting 16 still allows 0 to 7, and one that does not answer
    // gives limit 0, which refuses every channel.
    THVModulIOStd *m = GetModule();
    if (m && m->GetDeviceClass() != 254) {
        const access::HVDeviceInfo info = m->GetDeviceInfo();
        limit = info.state == access::kStateValid ? std::min<qint64>(limit, info.channels) : 0;
    }
    if (channel < 0 || channel >= limit) {
        platform::messageBox(QStringLiteral("Wrong channel has been selected!"), QStringLiteral("Warning"), platform::Ok,
                             platform::PromptIcon::Error);
        SelectChannel(previous);
        return;
    }
    SelectChannel(int(channel));
}

// n counts from 1, while ErrValue is indexed from 0: word 3 goes to ErrValue[2]. When no word
// comes, the value field keeps its earlier text and hint.
void THV613xxx::statusWord(int n)
{
    StatusLabel1->clear();
    const std::optional<uint16_t> w = adapter()->statusWord(n);
    if (!w)
        return;
    QLabel *value = ErrValue[size_t(n - 1)];
    value->setText(hvcontrol::statusWordCaption(*w));
    value->setToolTip(hvcontrol::statusWordHint(*w));
    QPalette p = StatusLabel1->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    StatusLabel1->setPalette(p);
    StatusLabel1->clear();
}

// Toggles bit 0x40 of the general status. The first read decides the direction, the second
// supplies the other bits to be written back: 0x41 in both gives 0x01, and 0x01 gives 0x41. Each
// read must be answered, or a meaningless byte would be written to the card's control.
void THV613xxx::kill()
{
    THVModulIOStd *m = GetModule();
    const uint8_t first = m->GetGeneralStatus();
    if (!answered())
        return;
    const uint8_t status = m->GetGeneralStatus();
    if (!answered())
        return;
    m->SetGeneralControl((first & 0x40) ? uint8_t(status & ~0x40) : uint8_t(status | 0x40));
}

namespace {
// Used by both the command and the hover hint, so text and picture of the button change together.
void showEmcyOff(QToolButton *b, bool set)
{
    b->setToolTip(set ? QStringLiteral("General EMCY off is set!") : QStringLiteral("General EMCY off is not set!"));
    b->setProperty("image", set ? 18 : 17);
}
}  // namespace

void THV613xxx::generalEmcyOff()
{
    THVModulIOStd *m = GetModule();
    const bool on = m->GetGeneralEmcyOff();
    // Without an answer the value of on means nothing, and writing its opposite could switch the
    // card the wrong way.
    if (!answered())
        return;
    m->SetGeneralEmcyOff(!on);
    // Shows the state just requested, without reading it back; the next hover over the button
    // reads the card and shows what it reports.
    showEmcyOff(toolButton("ToolButton4"), !on);
}

// Toggles the mode from the state the card reports. The button is not touched here: its hint is
// brought up to date by hover the next time the mouse enters it.
void THV613xxx::rampMode()
{
    THVModulIOStd *m = GetModule();
    const bool on = m->GetVsetRampMode();
    if (!answered())
        return;
    m->SetVsetRampMode(!on);
}

// Reads the card for the one button entered, so a disabled button or a missing card costs no read.
// An unanswered read leaves the earlier hint standing.
void THV613xxx::hover(QToolButton *b)
{
    THVModulIOStd *m = GetModule();
    if (!m || !b->isEnabled())
        return;
    if (b->objectName() == QLatin1String("ToolButton1")) {
        const uint8_t status = m->GetGeneralStatus();
        if (answered())
            b->setToolTip((status & 0x40) ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
    } else if (b->objectName() == QLatin1String("ToolButton4")) {
        const bool on = m->GetGeneralEmcyOff();
        if (answered())
            showEmcyOff(b, on);
    } else if (b->objectName() == QLatin1String("ToolButton3")) {
        const bool on = m->GetVsetRampMode();
        if (answered())
            b->setToolTip(on ? QStringLiteral("Change of Vset without ramp!") : QStringLiteral("Change of Vset with ramp!"));
    }
}

bool THV613xxx::eventFilter(QObject *watched, QEvent *event)
{
    // The hints that tell the card's state are read once as the mouse enters the button.
    if (event->type() == QEvent::Enter)
        if (auto *b = qobject_cast<QToolButton *>(watched))
            hover(b);
    // The event is passed on in any case; hover only adds to the normal handling and must not
    // swallow it.
    return ClassicModuleWindow::eventFilter(watched, event);
}

// The port gets the nominal voltage and device class before its dialog is shown, so the dialog
// opens for this card. Without a valid nominal read or without a port nothing opens.
void THV613xxx::supplies()
{
    THVModulIOStd *m = GetModule();
    const access::HVNominal n = m->GetNominalValues();
    if (n.state != access::kStateValid)
        return;
    if (hvcontrol::SuppliesPort *p = hvcontrol::port<hvcontrol::SuppliesPort>()) {
        p->SetModule(n.voltage, m->GetDeviceClass());
        p->dialog()->show();
    }
}

void THV613xxx::deviceInformation()
{
    THVModulIOStd *m = GetModule();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    if (info.state != access::kStateValid)
        return;  // no answer: nothing stale is shown as the card's
    // The last number is cut from bits 3 to 8 of the identifier, so it lies between 0 and 63:
    // identifier 0x1A8 gives 53, and 0x208 gives 1 because bit 9 is masked off.
    const QString text = QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                         QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                         QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                         QStringLiteral("    ZXR: ") + QString::number((m->GetIdentifier() >> 3) & 0x3F);
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}
