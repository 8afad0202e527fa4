// "Configurate Identifier" dialog.
#include "identcfg.h"

#include "mainwindowport.h"
#include "startuppause.h"
#include "ui/ports.h"

#include "access/cancom.h"
#include "access/modulio.h"
#include "windows/hvviset16ch.h"

#include "platform/prompt/beep.h"
#include "platform/prompt/prompt.h"

#include <QKeyEvent>
#include <QVBoxLayout>

TIDCfg *IDCfg = nullptr;

namespace hvcontrol {
// Pads the address to two digits, so 5 gives "BXJ 05". IDsetKeyPress finds the card's list entry
// by this text, so the entries must be named in the same form.
QString ioCardName(int address) { return QStringLiteral("BXJ %1").arg(address, 2, 10, QLatin1Char('0')); }
}  // namespace hvcontrol

using hvcontrol::startupPause;

TIDCfg::TIDCfg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IDCfg"));
    setWindowTitle(QStringLiteral("Configurate Identifier"));
    IDold = new QLabel(QStringLiteral("Address"), this);
    IDold->setObjectName(QStringLiteral("IDold"));
    IDset = new QLineEdit(QStringLiteral("IDset"), this);
    IDset->setObjectName(QStringLiteral("IDset"));
    // The filter sees the field's key presses before the field does, which lets eventFilter take
    // Enter for itself.
    IDset->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(IDold);
    layout->addWidget(IDset);
    // As large as its label and field, and wide enough for its caption in the title bar.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The margins are subtracted because the layout adds them around the field: a caption of 150
    // with margins of 9 gives a field of 252 and a dialog of 270.
    IDset->setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 120 - 2 * layout->contentsMargins().left());
}

void TIDCfg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (auto *main = hvcontrol::port<hvcontrol::MainWindowPort>())
        move(main->mainGeometry().center() - rect().center());
    // Runs at each show, so the field starts with the address the card reports now.
    FormActivate();
}

bool TIDCfg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == IDset && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            IDsetKeyPress(key);
            return true;  // Enter never reaches the dialog's default button
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Derived from the identifier of the card object, without asking the bus; empty when there is no
// card window or no card.
std::optional<int> TIDCfg::servedAddress() const
{
    const THVModulIOStd *card = HV613xxx ? HV613xxx->GetModule() : nullptr;
    if (!card)
        return std::nullopt;
    return static_cast<int>(hvcontrol::access::moduleAddress(card->moduleIdentifier()));
}

// An empty text means that no listed module holds the address, or that there is no list to look
// in.
QString TIDCfg::holderOf(int address) const
{
    if (!m_moduleList)
        return {};
    const THVModulIOStd *card = HV613xxx ? HV613xxx->GetModule() : nullptr;
    for (const TCANComunicator::ModList *entry : m_moduleList->modules()) {
        const hvcontrol::access::CommandObject *object = entry->object();
        // The served card keeps its own address: giving it again moves nothing onto another module.
        if (object && object != card && int(hvcontrol::access::moduleAddress(object->GetIdentifier())) == address)
            return entry->Name;
    }
    return {};
}

// Callers must ask ModuleAddressValid afterwards: the returned number alone does not tell a silent
// card from one that answered.
uint8_t TIDCfg::readAddress()
{
    // The answer to the address request has only the library's short answer time: a missed one is
    // asked for again before the card counts as silent.
    uint8_t address = 0;
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        address = Nmt.ReadModuleAddress();
        if (Nmt.ModuleAddressValid())
            break;
    }
    return address;
}

// Makes sure that the answering card is the one this dialog serves before its address is changed.
// Silence gives a beep, another card a message; both return nothing, and the caller then stops.
std::optional<uint8_t> TIDCfg::readServedAddress()
{
    const uint8_t address = readAddress();
    if (!Nmt.ModuleAddressValid()) {
        platform::beep();
        return std::nullopt;
    }
    const std::optional<int> served = servedAddress();
    if (!served || *served != address) {
        platform::messageBox(QStringLiteral("The card at address %1 answered, not the card at address %2 that "
                                            "this dialog serves. Nothing has been changed.")
                                 .arg(address)
                                 .arg(served ? QString::number(*served) : QStringLiteral("?")),
                             QStringLiteral("Configurate Identifier"), platform::Ok, platform::PromptIcon::Warning);
        return std::nullopt;
    }
    return address;
}

void TIDCfg::FormActivate()
{
    // Lets done send its closing command once for this showing.
    m_closing = false;
    Nmt.SendCommand({1, 0xC8});
    startupPause(10);
    const uint8_t address = readAddress();
    if (Nmt.ModuleAddressValid()) {
        IDset->setText(QString::number(address));
    } else {
        // No card answered: an address of 0 would be a guess.
        IDset->clear();
        platform::beep();
    }
}

// Works from checks to changes: the entry is validated, the address must be free and the served
// card must answer before the new address is sent. The card object and the list entry change only
// after the restarted card has confirmed the address. Refusals before the restart leave the dialog
// open for another entry; after it the dialog closes either way.
void TIDCfg::IDsetKeyPress(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    const QString text = IDset->text();
    // Nine digits are at most 999999999, which fits an int. A longer number could overflow, and
    // toInt would then return 0, which would pass as an address.
    bool digits = !text.isEmpty() && text.size() <= 9;
    for (QChar c : text)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // 63 is the highest address taken; 64 gives a beep. Leading zeros are allowed, so "007" means
    // 7.
    if (!digits || text.toInt() > 63) {
        platform::beep();
        return;
    }
    const auto value = static_cast<uint8_t>(text.toInt());
    // Two modules on one address would both take every frame meant for either: an address a listed module
    // holds is refused before anything is sent.
    if (const QString holder = holderOf(value); !holder.isEmpty()) {
        platform::messageBox(QStringLiteral("Address %1 is held by %2. Nothing has been changed.").arg(value).arg(holder),
                             QStringLiteral("Configurate Identifier"), platform::Ok, platform::PromptIcon::Warning);
        return;
    }

    Nmt.SendCommand({1, 0xC8});
    startupPause(20);
    const std::optional<uint8_t> old = readServedAddress();
    if (!old)
        return;
    // Built from the address read before the change, because the list entry still carries that
    // name when it is looked up below.
    const QString oldName = hvcontrol::ioCardName(*old);
    if (!Nmt.SetModuleAddress(value)) {
        platform::beep();
        return;
    }
    startupPause(50);
    Nmt.SendCommand({1, 0xD0});
    startupPause(1500);
    Nmt.SendCommand({1, 0xC8});

    const uint8_t now = readAddress();
    // Fetched after the pauses instead of being kept across them, and tested for null with the
    // answer.
    THVModulIOStd *card = HV613xxx ? HV613xxx->GetModule() : nullptr;
    if (!Nmt.ModuleAddressValid() || now != value || !card) {
        // Without the card's own confirmation its object and entry keep the old address.
        platform::messageBox(
            Nmt.ModuleAddressValid()
                ? QStringLiteral("After the restart the card answered with address %1 instead of %2. Identifier and "
                                 "name of %3 have not been changed.")
                      .arg(now)
                      .arg(value)
                      .arg(oldName)
                : QStringLiteral("No card answered after the restart. Identifier and name of %1 have not been "
                                 "changed.")
                      .arg(oldName),
            QStringLiteral("Configurate Identifier"), platform::Ok, platform::PromptIcon::Warning);
        close();
        return;
    }
    // The address fills bits 3 to 8 of the identifier: 5 gives 0x229 and 63 gives 0x3F9.
    card->SetIdentifier(static_cast<uint16_t>(0x201 + 8 * now));
    if (m_moduleList) {
        for (TCANComunicator::ModList *entry : m_moduleList->Modules) {
            if (entry->Name != oldName)
                continue;
            // The entry's own object gets the same identifier as the card. An entry without such
            // an object is still renamed.
            if (entry->ModulIOStd)
                entry->ModulIOStd->SetIdentifier(card->moduleIdentifier());
            entry->Name = hvcontrol::ioCardName(now);
            break;
        }
    }
    close();
}

// QDialog's close, accept and reject all end up here, so the command goes out whichever way the
// dialog is left. The flag keeps it to one per showing.
void TIDCfg::done(int result)
{
    if (!m_closing) {
        m_closing = true;
        Nmt.SendCommand({1, 0xC4});
    }
    QDialog::done(result);
}
