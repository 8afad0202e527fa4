// The controller's own settings block GLOBAL_USER_CONFIG (network settings and a few controller-wide
// options, 60 bytes of controller memory) and the "Configuration" dialog that edits it.
#pragma once

#include <QDialog>

#include <cstdint>

#pragma pack(push, 1)
struct GLOBAL_USER_CONFIG_DATA {
    std::uint32_t ipAddress;       // first octet in the most significant byte
    std::uint32_t subnetMask;
    std::uint32_t defaultGateway;
    std::uint16_t networkFlags;    // NETFLAG_* bits
    std::uint16_t macAddress[3];   // word 2 (last four hex digits), word 1, word 0 (first four)
    std::uint8_t reserved20[8];
    std::uint16_t httpPort;
    std::uint8_t reserved30[2];
    std::uint16_t snmpPort;
    std::uint8_t reserved34[10];
    std::uint16_t otherFlags;      // OTHERFLAG_* bits
    std::uint16_t firstLvSlot;
    std::uint8_t reserved48[12];
};
#pragma pack(pop)
static_assert(sizeof(GLOBAL_USER_CONFIG_DATA) == 60);

enum : std::uint16_t {
    NETFLAG_SPEED_100M = 1u << 0,
    NETFLAG_FULL_DUPLEX = 1u << 1,
    NETFLAG_AUTO_NEGOTIATION = 1u << 2,
    OTHERFLAG_IGNORE_INTERLOCKS = 1u << 0,
    OTHERFLAG_DISABLE_SYNC = 1u << 1,
    OTHERFLAG_SWITCH_ON_WITH_MAIN = 1u << 2,
};

class GLOBAL_USER_CONFIG : public GLOBAL_USER_CONFIG_DATA {
public:
    static constexpr int kBytes = int(sizeof(GLOBAL_USER_CONFIG_DATA));
    GLOBAL_USER_CONFIG();
    // 60 bytes from controller memory (word address by the controller's channel count): bytes read.
    int read();
    // Every byte of the block back to the controller, interpreted or not: bytes written.
    int write() const;
};

namespace lvsupply {

// The program's one copy of the block.
GLOBAL_USER_CONFIG &globalUserConfig();

// "Configuration" (modeless): reads the block when it opens; OK writes the whole block back when anything
// changed. After a failed read OK stays disabled (a partly read copy must never reach the controller); a
// refused field (a bad address, a number out of range) and a failed write are reported and the dialog
// stays open.
class NetworkSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit NetworkSettingsDialog(QWidget *parent = nullptr);

    bool readOk() const { return m_readOk; }
    // OK (1): collect, write when changed, close. Cancel (2) closes without writing.
    void ok();

private:
    void build();
    void show_();
    // Moves the controls into the copy; true when anything changed.
    bool collect();
    void autoNegotiationClicked();

    bool m_readOk = false;
    bool m_changed = false;
};

}  // namespace lvsupply
