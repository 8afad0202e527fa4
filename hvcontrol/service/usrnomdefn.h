// "User nominal values" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderdialog.h"

class TuserDefinition : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TuserDefinition(QWidget *parent = nullptr);
    void SetModule(THVMod24f *module) { m_module = module; }
    THVMod24f *module() const { return m_module; }

private:
    THVMod24f *m_module = nullptr;
};

extern TuserDefinition *userDefinition;
