// "Group status mask" dialog (placeholder form).
#pragma once

#include "ui/placeholderdialog.h"

class TGroupStatusMask : public hvcontrol::PlaceholderDialog, public hvcontrol::Provides<hvcontrol::GroupStatusMaskPort> {
    Q_OBJECT
public:
    explicit TGroupStatusMask(QWidget *parent = nullptr);
    void SetChannelCount(unsigned char count) override { m_channelCount = count; }
    unsigned char channelCount() const { return m_channelCount; }
    uint16_t checkedMask() const override { return 0; }

private:
    unsigned char m_channelCount = 16;
};

extern TGroupStatusMask *GroupStatusMask;
