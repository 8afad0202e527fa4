// Common form of the service dialogs while their full versions are being written: caption, a line that
// says what the dialog is for, and a Close button.
#pragma once

#include "access/services.h"
#include "ui/timercontrol.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

namespace hvcontrol {

class PlaceholderDialog : public QDialog {
    Q_OBJECT
public:
    // scrPair > 0: the dialog's pair in Scr.cfg.
    PlaceholderDialog(const QString &objectName, const QString &caption, int scrPair = 0, QWidget *parent = nullptr);
    ~PlaceholderDialog() override;

    QLabel *InfoLabel;

protected:
    // A polling timer named as the dialog's own, stopped when the dialog closes; with an id, the access
    // layer's failure handling may stop and restart it.
    QTimer *addPollTimer(const QString &name, int intervalMs, std::optional<access::DialogTimerId> id = {});
    void setInfo(const QString &text) { InfoLabel->setText(text); }

private:
    std::vector<std::pair<access::DialogTimerId, std::unique_ptr<QTimerControl>>> m_registered;
};

// A placeholder dialog that is told the device class of the module it serves and shows it.
class ModuleKindDialog : public PlaceholderDialog {
    Q_OBJECT
public:
    using PlaceholderDialog::PlaceholderDialog;

    void SetModuleKind(unsigned char deviceClass);
    unsigned char moduleKind() const { return m_deviceClass; }

private:
    unsigned char m_deviceClass = 0;
};

}  // namespace hvcontrol
