// Common form of the firmware loader dialogs: file choice, run button, progress, status text, address,
// hidden length and data labels, Close and Cancel; the run itself goes through the loader engine.
//
// GUI thread. The dialog's "activation" (FormActivate) happens when it is shown, so returning from the
// file dialog keeps the chosen file, and a show during a run resets nothing.
#pragma once

#include "classicsequence.h"
#include "loaderrun.h"

#include "prompt/prompt.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <optional>

class QVBoxLayout;

namespace hvcontrol::firmware {

class LoaderDialog : public QDialog {
    Q_OBJECT
public:
    QPushButton *OpenBtn;
    QLabel *lname, *fname;
    QPushButton *Button1;
    QProgressBar *ProgressBar1;
    QLabel *status, *Message, *Addr, *Address, *leng, *Length, *data_, *Data;
    QPushButton *CloseBtn, *CancelBtn;
    // The file dialog's settings (filter, start folder); the prompt service shows it.
    platform::FileRequest OpenDialog1;

    bool runActive() const { return m_engine.running(); }
    // GUI thread: waits for the active run to end (tests, program end).
    void waitForRunEnd() { m_engine.waitForEnd(); }

    // Handlers named as the form's own.
    void OpenBtnClick();
    virtual void Button1Click() = 0;
    void CloseBtnClick();
    void CancelBtnClick();

public slots:
    // Ignored while a run is active: the close box and Escape cannot end the dialog then.
    void reject() override;

signals:
    // A run ended (GUI thread, after its last control update).
    void runFinished();
    // The status text changed (GUI thread).
    void messageShown(const QString &text);

protected:
    // caption and the progress bar's width during a run.
    LoaderDialog(const QString &objectName, const QString &caption, int progressWidth, QWidget *parent);
    ~LoaderDialog() override;

    // Activation: file label, status text, progress bar, Button1 and the subclass's own state.
    virtual void FormActivate();
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // The layout rows above the file row (flash-all puts its kind box there) and below the status.
    QVBoxLayout *topRows() const { return m_top; }
    QVBoxLayout *bottomRows() const { return m_bottom; }

    // Starts a run (Close hidden, Cancel shown); false when one is active or no CAN library is bound.
    bool startRun(std::function<void(RunContext &)> body, QThread::Priority priority = QThread::InheritPriority);
    // The view of the sequence for a run: every update queued to this dialog.
    SequenceView sequenceView(const RunContext &ctx);
    // Queued from a run: the file label turns red; Button1 disabled and hidden.
    void postFileRed(const RunContext &ctx);
    void postHideButton1(const RunContext &ctx);
    // The path the run is to open ("" while none was chosen).
    QString chosenPath() const;
    // Worker: the run's file, checked whole; when it cannot be used the file label turns red, the reason
    // is shown and nothing is returned (nothing may be sent then).
    std::optional<SRecordFile> openRunFile(const RunContext &ctx, const SequenceView &view, const QString &path,
                                           std::string *content = nullptr, bool anyTermination = false);
    // Queued from a run: the font colour of Message (the object-set loaders set black and red).
    void postMessageColour(const RunContext &ctx, const QColor &colour);
    // Worker: runs the programming sequence; a module that took the whole file hides Button1 and sets
    // the end-reached flag. Returns whether it did. A failure that leaves the target in its boot loader
    // shows its text followed by stayNote (red).
    bool runProgramming(BootChannel &channel, BootState &state, const SRecordFile &file, const SequenceView &view,
                        const SequenceSettings &settings, bool &inBootLoader, const QString &stayNote);
    // Worker: runs body; RunCancelled thrown inside ends it, and a cancel by the user shows red
    // "Not programmed!", followed by stayNote when leftInLoader says the target waits in its boot loader.
    void guarded(const RunContext &ctx, const SequenceView &view, const std::function<void()> &body,
                 const bool *leftInLoader = nullptr, const QString &stayNote = {});
    // Set when a sequence reached the end of its file; cleared on activation.
    std::atomic<bool> m_endReached{false};

private:
    void setMessage(const QString &text, bool red);
    void onRunEnded();

    LoaderEngine m_engine;
    QVBoxLayout *m_top, *m_bottom;
    int m_progressWidth;
};

// "module at address 05 (CAN line 0)": how the loaders name a module that waits in its boot loader.
QString moduleAtAddress(uint16_t idWord);

// The start folder of the file dialogs: the setting FirmwareFolder when the second command-line
// parameter is exactly "ovra", else the working folder's hex folder.
QString firmwareStartFolder();

}  // namespace hvcontrol::firmware
