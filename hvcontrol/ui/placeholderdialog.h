// Common form of the service and frame dialogs while their full versions are being written: caption, a
// line that says what the dialog is for, and a Close button, on the service dialog base.
#pragma once

#include "ui/ports.h"
#include "ui/servicedialog.h"

namespace hvcontrol {

class PlaceholderDialog : public ServiceDialog {
    Q_OBJECT
public:
    // scrPair > 0: the dialog's pair in Scr.cfg.
    PlaceholderDialog(const QString &objectName, const QString &caption, int scrPair = 0, QWidget *parent = nullptr);
};

// A placeholder dialog on one module of one command class.
template <class Module>
class PlaceholderDialogOf : public ServiceDialogOf<Module> {
public:
    PlaceholderDialogOf(const QString &objectName, const QString &caption, int scrPair = 0, QWidget *parent = nullptr)
        : ServiceDialogOf<Module>(objectName, caption, scrPair, parent)
    {
        this->buildPlaceholderForm();
    }
};

// A placeholder dialog that is told the device class of the module it serves and shows it; it serves the
// windows through Port.
template <class Port>
class ModuleKindDialog : public PlaceholderDialog, public Provides<Port> {
public:
    ModuleKindDialog(const QString &objectName, const QString &caption, int scrPair = 0, QWidget *parent = nullptr)
        : PlaceholderDialog(objectName, caption, scrPair, parent), Provides<Port>(this)
    {
    }

    void SetModuleKind(unsigned char deviceClass) override
    {
        m_deviceClass = deviceClass;
        setInfo(windowTitle() + QStringLiteral(": device class %1").arg(deviceClass));
    }
    unsigned char moduleKind() const { return m_deviceClass; }

private:
    unsigned char m_deviceClass = 0;
};

}  // namespace hvcontrol
