// Network settings of the controller and their dialog.
#include "setuptcpip.h"

#include "channeldialog.h"
#include "dialogutilities.h"
#include "module.h"
#include "appstate.h"
#include "syslog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

// Clears through the base class pointer, so exactly the 60 data bytes become 0, the reserved ones
// included. Until read() succeeds, the copy holds zero addresses, ports and flags.
GLOBAL_USER_CONFIG::GLOBAL_USER_CONFIG()
{
    std::memset(static_cast<GLOBAL_USER_CONFIG_DATA *>(this), 0, sizeof(GLOBAL_USER_CONFIG_DATA));
}

// Returns 0 when no memory address can be determined, otherwise what ReadMemory reports. Only a
// result equal to kBytes means the copy is complete, so callers compare with kBytes instead of
// testing for non-zero.
int GLOBAL_USER_CONFIG::read()
{
    std::uint32_t address = 0;
    if (!networkMemoryAddress(&address))
        return 0;
    return CONTROL::ReadMemory(address, static_cast<GLOBAL_USER_CONFIG_DATA *>(this), kBytes);
}

// Sends the reserved bytes exactly as they were read, so a complete read() must come first;
// otherwise the zeros of the constructor would go to the controller.
int GLOBAL_USER_CONFIG::write() const
{
    std::uint32_t address = 0;
    if (!networkMemoryAddress(&address))
        return 0;
    return CONTROL::WriteMemory(address, static_cast<const GLOBAL_USER_CONFIG_DATA *>(this), kBytes);
}

namespace lvsupply {

namespace {

constexpr int kIp = 1091, kSubnet = 1093, kGateway = 1092;
// The index is the one used for macAddress. With macAddress = {0x5566, 0x3344, 0x1122} the fields
// read 1122 3344 5566 from left to right.
constexpr int kMac[3] = {1051, 1050, 1049};  // word 2 (right), word 1 (middle), word 0 (left)
constexpr int kHttp = 1046, kSnmp = 1047, kFirstSlot = 1048;
constexpr int kSpeed = 1095, kDuplex = 1096, kAutoNegotiation = 1094;
constexpr int kIgnoreInterlocks = 1090, kDisableSync = 1098, kSwitchWithMain = 1099;

// One row ties a check box to one bit of one flag word. build(), show_() and collect() all loop
// over the table, so a new option needs its row here and a free control number.
struct FlagBox {
    int control;
    bool network;  // bit of networkFlags, else of otherFlags
    // A shift count, not a mask: 2 stands for the mask 1 << 2 = 4 and has to agree with the
    // NETFLAG_ or OTHERFLAG_ constant of the same option.
    unsigned bit;
    const char *text;
};
constexpr FlagBox kFlagBoxes[] = {
    {kSpeed, true, 0, "Ethernet Speed 100M"},
    {kDuplex, true, 1, "Ethernet Full-Duplex"},
    {kAutoNegotiation, true, 2, "Ethernet Auto-Negotiation Enabled"},
    {kIgnoreInterlocks, false, 0, "Ignore Hardware Interlocks"},
    {kDisableSync, false, 1, "Disable Synchronisation"},
    {kSwitchWithMain, false, 2, "Channels Switch On with Main Switch"},
};

bool expertMode()
{
    return fCmdLine & FCMD_EXPERT;
}

}  // namespace

GLOBAL_USER_CONFIG &globalUserConfig()
{
    // Created on the first call and kept until the program ends, so the copy outlives each dialog.
    // The next dialog reads over it.
    static GLOBAL_USER_CONFIG config;
    return config;
}

// The order matters: build() creates the controls that show_() looks up by number, and the block
// must be read before it is shown.
NetworkSettingsDialog::NetworkSettingsDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName("NetworkSettings");
    setWindowTitle("Configuration");
    // Closing deletes the dialog, so it has to be created with new and not used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    build();
    const int got = globalUserConfig().read();
    // All or nothing: 59 of 60 bytes count as a failed read.
    m_readOk = got == GLOBAL_USER_CONFIG::kBytes;
    show_();
    m_changed = false;
    if (!m_readOk) {
        syslog(LOG_WARNING, "network settings: read %d of %d bytes", got, GLOBAL_USER_CONFIG::kBytes);
        GetDlgItem(this, 1)->setEnabled(false);
        // The message shows a negative result as 0 bytes, while the log line above keeps the raw
        // number.
        PrintBox("Reading the network settings from the controller failed (%d of %d bytes); nothing can be written",
                 got < 0 ? 0 : got, GLOBAL_USER_CONFIG::kBytes);
    }
}

void NetworkSettingsDialog::build()
{
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    int row = 0;
    auto addRow = [&](const char *label, QWidget *w) {
        grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(w, row, 1);
        ++row;
    };
    addRow("IP Address", named(new IpAddressEdit, kIp));
    addRow("Subnet Mask", named(new IpAddressEdit, kSubnet));
    addRow("Default Gateway", named(new IpAddressEdit, kGateway));
    auto *mac = new QHBoxLayout;
    // Counts down because the highest index is the leftmost field.
    for (int i = 2; i >= 0; --i) {
        QLineEdit *e = numberEdit(kMac[i]);
        // The hardware address is a service setting.
        e->setEnabled(expertMode());
        mac->addWidget(e);
    }
    grid->addWidget(new QLabel("MAC Address (hex)"), row, 0);
    grid->addLayout(mac, row, 1);
    ++row;
    addRow("HTTP Port Number", numberEdit(kHttp));
    addRow("SNMP Port Number", numberEdit(kSnmp));
    addRow("First LV Slot", numberEdit(kFirstSlot));
    layout->addLayout(grid);

    for (const FlagBox &b : kFlagBoxes) {
        auto *box = named(new QCheckBox(b.text), b.control);
        if (b.control == kIgnoreInterlocks || b.control == kDisableSync)
            box->setEnabled(expertMode());
        layout->addWidget(box);
    }
    // clicked is emitted for user actions only, not when show_() sets the box, so refilling the
    // controls cannot call the handler again.
    connect(qobject_cast<QCheckBox *>(GetDlgItem(this, kAutoNegotiation)), &QCheckBox::clicked, this,
            &NetworkSettingsDialog::autoNegotiationClicked);

    auto *buttons = new QHBoxLayout;
    auto *okButton = named(new QPushButton("OK"), 1);
    okButton->setDefault(true);
    auto *cancelButton = named(new QPushButton("Cancel"), 2);
    connect(okButton, &QPushButton::clicked, this, &NetworkSettingsDialog::ok);
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
}

// Overwrites the controls from the copy, so edits that have not been collected are lost. After the
// dialog is open, call collect() first.
void NetworkSettingsDialog::show_()
{
    const GLOBAL_USER_CONFIG &c = globalUserConfig();
    SetIpAddress(this, kIp, c.ipAddress);
    SetIpAddress(this, kSubnet, c.subnetMask);
    SetIpAddress(this, kGateway, c.defaultGateway);
    for (int i = 0; i < 3; ++i)
        SetDlgItemTextF(this, kMac[i], "%4.4X", unsigned(c.macAddress[i]));
    SetDlgItemInt32(this, kHttp, c.httpPort, "%i");
    SetDlgItemInt32(this, kSnmp, c.snmpPort, "%i");
    SetDlgItemInt32(this, kFirstSlot, c.firstLvSlot, "%i");
    // With otherFlags = 5 (binary 101), bits 0 and 2 tick their boxes and bit 1 leaves "Disable
    // Synchronisation" clear.
    for (const FlagBox &b : kFlagBoxes)
        SetCheckBox(this, b.control, ((b.network ? c.networkFlags : c.otherFlags) >> b.bit) & 1);
    // Speed and duplex are negotiated while auto-negotiation is on.
    const bool manual = !(c.networkFlags & NETFLAG_AUTO_NEGOTIATION);
    // Disabling these two also makes collect() skip them.
    GetDlgItem(this, kSpeed)->setEnabled(manual);
    GetDlgItem(this, kDuplex)->setEnabled(manual);
}

// Uses |= instead of ||, so a change in one field does not stop the later fields from being read.
bool NetworkSettingsDialog::collect()
{
    GLOBAL_USER_CONFIG &c = globalUserConfig();
    bool changed = false;
    changed |= GetIpAddress(this, kIp, c.ipAddress);
    changed |= GetIpAddress(this, kGateway, c.defaultGateway);
    changed |= GetIpAddress(this, kSubnet, c.subnetMask);
    // Only what the user could edit is read back: a field or box that takes no input (the hardware address
    // outside expert mode) keeps the controller's value, whatever text it came to hold.
    for (int i = 2; i >= 0; --i)
        if (GetDlgItem(this, kMac[i])->isEnabled())
            changed |= GetDlgItemUInt16(this, kMac[i], c.macAddress[i], "%x");
    changed |= GetDlgItemUInt16(this, kHttp, c.httpPort, "%d");
    changed |= GetDlgItemUInt16(this, kSnmp, c.snmpPort, "%d");
    changed |= GetDlgItemUInt16(this, kFirstSlot, c.firstLvSlot, "%d");
    for (const FlagBox &b : kFlagBoxes) {
        if (!GetDlgItem(this, b.control)->isEnabled())
            continue;
        std::uint16_t &word = b.network ? c.networkFlags : c.otherFlags;
        // GetCheckBoxBit works on a 32-bit value, so the 16-bit word is widened here and narrowed
        // back only when its bit changed.
        std::uint32_t bits = word;
        if (GetCheckBoxBit(this, b.control, bits, b.bit)) {
            word = std::uint16_t(bits);
            changed = true;
        }
    }
    return changed;
}

// Collects before showing, so the other edits survive the refill. The change must be remembered in
// m_changed: the copy already holds the new flag, and the collect() in ok() would find no
// difference and skip the write.
void NetworkSettingsDialog::autoNegotiationClicked()
{
    if (collect()) {
        m_changed = true;
        show_();
    }
}

void NetworkSettingsDialog::ok()
{
    // The button is disabled after a failed read, but ok() is public and can be called directly.
    if (!m_readOk)
        return;
    // DlgRefusals() is a running count, so only a difference across collect() shows that a field
    // was refused this time.
    const unsigned refusals = DlgRefusals();
    // Keeps a change noted earlier, by the auto-negotiation box or by an OK that ended in a
    // refusal or a failed write.
    m_changed |= collect();
    // A refused field (its message is on screen) keeps the dialog open and writes nothing, so the user can
    // correct it; what was accepted is written with the next OK.
    if (DlgRefusals() != refusals)
        return;
    if (m_changed) {
        GLOBAL_USER_CONFIG &c = globalUserConfig();
        // Manual speed and duplex bits are dropped under auto-negotiation. From flags 3, ticking
        // the box gives 7, and this leaves 4 to be written.
        if (c.networkFlags & NETFLAG_AUTO_NEGOTIATION)
            c.networkFlags &= std::uint16_t(~(NETFLAG_SPEED_100M | NETFLAG_FULL_DUPLEX));
        const int written = c.write();
        if (written != GLOBAL_USER_CONFIG::kBytes) {
            syslog(LOG_WARNING, "network settings: wrote %d of %d bytes", written, GLOBAL_USER_CONFIG::kBytes);
            PrintBox("Writing the network settings to the controller failed (%d of %d bytes written)",
                     written < 0 ? 0 : written, GLOBAL_USER_CONFIG::kBytes);
            // m_changed stays true, so the next OK tries the write again even without another
            // edit.
            return;
        }
        m_changed = false;
    }
    close();
}

}  // namespace lvsupply
