// Base of the four group dialogs (set, status, monitoring and trip groups of the object-set modules). The
// dialogs differ only in the data of a GroupKind: their controls, their type bits, the bits of the
// configuration word they own, keep or force, and what a Read of another type clears.
#pragma once

#include "access/groups.h"
#include "access/mod24f.h"
#include "ui/ports.h"
#include "ui/radiogroup.h"
#include "ui/servicedialog.h"

#include <array>
#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// The group definitions as the dialogs last read or sent them, shared by all four (defined with TSetGrp).
// Bits a dialog does not own keep the value entry n last got from any of them.
extern std::array<hvcontrol::access::GroupEntry, 32> GroupTable;

namespace hvcontrol {

struct GroupKind {
    enum Functions { SetFunctions, StatusBits, MonitorBits, NoFunctions };
    const char *objectName;
    const char *caption;
    uint16_t type;                // bits 14-15 of the word
    Functions functions;          // the function list and its codes (bits 4-7)
    bool masterChannel;           // MstrChn, bits 0-3
    bool action;                  // RadioActGrp, bits 12-13
    bool timeout;                 // EdtTTout with TimeOutUpDwn, bits 0-11
    uint16_t keptBits;            // taken over from GroupTable entry n
    uint16_t forcedBits;          // always 1
    bool otherTypeClearsAction;   // a Read of another type also clears RadioActGrp
    bool actionBeforeFunction;    // Apply checks the action before the function
};

// The row of a group type (0 set, 1 status, 2 monitoring, 3 trip).
const GroupKind &groupKind(int type);

class GroupDialog : public ServiceDialogOf<THVMod24f> {
    Q_OBJECT
public:
    const GroupKind &kind() const { return m_kind; }
    int channelCount() const { return m_channelCount; }

    // Keeps the module, reads its device information and lists its channels (reads no group).
    void Init(THVMod24f *module);

    // Enter in GrpNbr; RdBtn does exactly the same.
    void GrpNbrKeyPress();
    void RdBtnClick() { GrpNbrKeyPress(); }
    void AplBtnClick();
    void ErsBtnClick();
    void Button2Click() { hide(); }

    QLineEdit *GrpNbr;
    QLineEdit *MstrChn = nullptr;
    QListWidget *ChnListBox;
    RadioGroup *FunctionList = nullptr;  // RadioSetGrp, RadioStatGrp or RadioMonGrp
    RadioGroup *RadioActGrp = nullptr;
    QLineEdit *EdtTTout = nullptr;
    QSpinBox *TimeOutUpDwn = nullptr;
    QPushButton *ErsBtn, *RdBtn, *AplBtn, *Button2;

protected:
    GroupDialog(const GroupKind &kind, QWidget *parent);

private:
    // Group number from GrpNbr, refused with a message outside 0..23.
    std::optional<uint8_t> groupNumber();
    // A whole number of the field within 0..max, refused with a message naming what it is.
    std::optional<unsigned> boundedField(QLineEdit *field, unsigned max, const QString &refusal);
    // Writes group n once the module answers a read of it; only then GroupTable keeps entry.
    void sendGroup(THVMod24f &module, uint8_t n, const access::GroupEntry &entry);
    void showMembers(uint16_t mask);
    uint16_t memberMask() const;

    const GroupKind &m_kind;
    int m_channelCount = 0;
};

// The dialog of one group type, registered as that type's port.
template <int GroupType>
class GroupDialogOf : public GroupDialog, public Provides<GroupPort<GroupType>> {
protected:
    explicit GroupDialogOf(QWidget *parent) : GroupDialog(groupKind(GroupType), parent), Provides<GroupPort<GroupType>>(this) {}
public:
    void Init(THVMod24f *module) override { GroupDialog::Init(module); }
};

}  // namespace hvcontrol
