// Common form of the firmware loader dialogs.
#include "loaderdialog.h"

#include "access/hvframes.h"

#include "support/paths.h"
#include "support/settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace hvcontrol::firmware {

// Builds the form shared by the firmware loaders and carries a run between the GUI thread and a
// worker. startRun hands a body to the engine's worker; there openRunFile reads the file and
// runProgramming streams it, while the sequenceView callbacks and the post helpers queue control
// updates back to the GUI thread. guarded turns a cancel into a status text, and onRunEnded gives
// the buttons back. While a run is active, closing, rejecting and choosing a file do nothing.
// m_endReached is written by the worker and cleared on activation by the GUI thread, hence atomic.
QString firmwareStartFolder()
{
    // Element 0 is the program itself, so args[2] needs three entries: "prog a ovra" takes the
    // setting, "prog ovra" falls through to the hex folder. The comparison is case-sensitive.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 2 && args[2] == QLatin1String("ovra"))
        return platform::Settings(QStringLiteral("ovradesk"))
            .text(QStringLiteral("FirmwareFolder"), QDir(platform::programFolder()).filePath(QStringLiteral("HEX")));
    return platform::resolvePath(QDir::currentPath(), QStringLiteral("hex"));
}

QString moduleAtAddress(uint16_t idWord)
{
    return QStringLiteral("module at address %1 (CAN line %2)")
        .arg(access::moduleAddress(idWord), 2, 10, QLatin1Char('0'))
        .arg(idWord >> 12);
}

namespace {

QLabel *label(QWidget *parent, const QString &name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

void setTextColour(QLabel *l, const QColor &c)
{
    // Changes one role on a copy of the label's palette, so the background that OpenBtnClick gives
    // fname survives a change of text colour.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

}  // namespace

LoaderDialog::LoaderDialog(const QString &objectName, const QString &caption, int progressWidth, QWidget *parent)
    : QDialog(parent), m_engine(this), m_progressWidth(progressWidth)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    setModal(true);
    OpenBtn = button(this, QStringLiteral("OpenBtn"), QStringLiteral("..."));
    lname = label(this, QStringLiteral("lname"), QStringLiteral("flash hexfile"));
    fname = label(this, QStringLiteral("fname"), texts::kNoFile);
    fname->setFixedWidth(473);
    // Without this the label would not paint the Window colour that OpenBtnClick sets.
    fname->setAutoFillBackground(true);
    Button1 = button(this, QStringLiteral("Button1"), QStringLiteral("&flash programming"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    status = label(this, QStringLiteral("status"), QStringLiteral("status"));
    Message = label(this, QStringLiteral("Message"), QString());
    // Long texts (a Cancel's advice) wrap instead of widening the dialog past the screen.
    Message->setWordWrap(true);
    Addr = label(this, QStringLiteral("Addr"), QStringLiteral("address"));
    Address = label(this, QStringLiteral("Address"), QString());
    leng = label(this, QStringLiteral("leng"), QStringLiteral("length"));
    Length = label(this, QStringLiteral("Length"), QString());
    data_ = label(this, QStringLiteral("data_"), QStringLiteral("data"));
    Data = label(this, QStringLiteral("Data"), QString());
    // The data and length callbacks of sequenceView write to these labels even while hidden; a
    // subclass that wants them seen has to show them.
    for (QLabel *hidden : {leng, Length, data_, Data})
        hidden->setVisible(false);
    CloseBtn = button(this, QStringLiteral("CloseBtn"), QStringLiteral("&close"));
    CancelBtn = button(this, QStringLiteral("CancelBtn"), QStringLiteral("&cancel"));
    CancelBtn->setVisible(false);
    OpenDialog1.mode = platform::FileMode::Open;
    OpenDialog1.filter = QStringLiteral("hexfile (*.hex);;all files (*)");

    auto *layout = new QVBoxLayout(this);
    // Left empty here and placed above the file row, so rows a subclass adds later still appear at
    // the top.
    m_top = new QVBoxLayout;
    layout->addLayout(m_top);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(OpenBtn);
    fileRow->addWidget(lname);
    fileRow->addWidget(fname);
    layout->addLayout(fileRow);
    layout->addWidget(Button1);
    layout->addWidget(ProgressBar1);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(status);
    statusRow->addWidget(Message, 1);
    layout->addLayout(statusRow);
    auto *addressRow = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{Addr, Address, leng, Length, data_, Data})
        addressRow->addWidget(w);
    layout->addLayout(addressRow);
    m_bottom = new QVBoxLayout;
    layout->addLayout(m_bottom);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelBtn);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);

    connect(OpenBtn, &QPushButton::clicked, this, &LoaderDialog::OpenBtnClick);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(CloseBtn, &QPushButton::clicked, this, &LoaderDialog::CloseBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &LoaderDialog::CancelBtnClick);
    connect(&m_engine, &LoaderEngine::runEnded, this, &LoaderDialog::onRunEnded);
}

LoaderDialog::~LoaderDialog()
{
    // The worker's queued updates capture this, so the run must end before the controls go. The
    // wait processes events, which lets a worker blocked in onGui get its answer instead of
    // deadlocking.
    m_engine.cancel();
    m_engine.waitForEnd();
}

void LoaderDialog::FormActivate()
{
    // Also clears the choice, because chosenPath reads this label.
    fname->setText(texts::kNoFile);
    setTextColour(fname, palette().color(QPalette::WindowText));
    Message->setText(texts::kBlank);
    ProgressBar1->setValue(0);
    Button1->setEnabled(true);
    Button1->setVisible(true);
    m_endReached = false;
}

void LoaderDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // must not lose the chosen file.
    if (!event->spontaneous() && !runActive())
        FormActivate();
}

void LoaderDialog::closeEvent(QCloseEvent *event)
{
    if (runActive()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void LoaderDialog::reject()
{
    if (!runActive())
        QDialog::reject();
}

void LoaderDialog::OpenBtnClick()
{
    // startRun leaves OpenBtn enabled, so this guard is what keeps the shown file the same during
    // a run.
    if (runActive())
        return;
    Message->setText(texts::kBlank);
    QPalette p = fname->palette();
    p.setColor(QPalette::Window, palette().color(QPalette::Button));
    fname->setPalette(p);
    // The start folder is worked out at each click and put into a copy; a directory set in
    // OpenDialog1 is overwritten here.
    platform::FileRequest request = OpenDialog1;
    request.directory = firmwareStartFolder();
    if (std::optional<QString> path = platform::prompt().file(request)) {
        fname->setText(QDir::toNativeSeparators(QFileInfo(*path).absoluteFilePath()));
        // Takes back the red that a refused file left; when the prompt returns nothing, the
        // earlier file and its colour stay.
        setTextColour(fname, palette().color(QPalette::WindowText));
    }
}

void LoaderDialog::CloseBtnClick()
{
    if (!runActive())
        QDialog::reject();
}

void LoaderDialog::CancelBtnClick()
{
    if (runActive())
        m_engine.cancel();
}

QString LoaderDialog::chosenPath() const
{
    // The label is the only store of the path. Being a control, it is to be read on the GUI thread
    // and the path given to the run as a value.
    return fname->text() == texts::kNoFile ? QString() : fname->text();
}

bool LoaderDialog::startRun(std::function<void(RunContext &)> body, QThread::Priority priority)
{
    // On failure the buttons stay untouched. On success the worker may already be running, but its
    // updates are queued and cannot overtake the button changes below.
    if (!m_engine.start(std::move(body), priority))
        return false;
    // The run's progress bar takes its place at its designed width.
    ProgressBar1->setMinimumWidth(m_progressWidth);
    CloseBtn->setVisible(false);
    CloseBtn->setEnabled(false);
    CancelBtn->setVisible(true);
    CancelBtn->setEnabled(true);
    return true;
}

void LoaderDialog::onRunEnded()
{
    CancelBtn->setVisible(false);
    CloseBtn->setVisible(true);
    CloseBtn->setEnabled(true);
    CloseBtn->setFocus();
    // Emitted last: the engine has delivered the queued updates and dropped its thread, so a
    // receiver may start the next run.
    emit runFinished();
}

void LoaderDialog::setMessage(const QString &text, bool red)
{
    // Red is never set back: every later text of the dialog stays red.
    if (red)
        setTextColour(Message, QColor(Qt::red));
    Message->setText(text);
    // Paints at once, since the engine delivers queued updates in a loop and an ordinary paint
    // event would wait until the queue is empty.
    Message->repaint();
    emit messageShown(text);
}

SequenceView LoaderDialog::sequenceView(const RunContext &ctx)
{
    // The callbacks hold ctx by reference, so the view must not outlive the run's body. Values are
    // copied into the posted updates, which run later.
    SequenceView v;
    v.message = [this, &ctx](const QString &text, bool red) {
        // Called directly on the worker, so the observer gets the text before the label does.
        observeLoaderText(text);
        ctx.post([this, text, red] { setMessage(text, red); });
    };
    v.progressMax = [this, &ctx](int max) {
        ctx.post([this, max] {
            // A range of 0 to 0 would turn the bar into a busy indicator; a max of 0 therefore
            // becomes 0 to 1.
            ProgressBar1->setRange(0, std::max(1, max));
            ProgressBar1->setValue(0);
            ProgressBar1->setVisible(true);
        });
    };
    v.progressStep = [this, &ctx] {
        // Counts from the bar's own value, so progressMax has to come first; a step at the maximum
        // leaves it there.
        ctx.post([this] { ProgressBar1->setValue(std::min(ProgressBar1->maximum(), ProgressBar1->value() + 1)); });
    };
    v.address = [this, &ctx](const QString &a) {
        ctx.post([this, a] {
            Address->setText(a);
            repaint();
        });
    };
    v.data = [this, &ctx](int c) { ctx.post([this, c] { Data->setText(QString::number(c)); }); };
    v.length = [this, &ctx](int n) { ctx.post([this, n] { Length->setText(QString::number(n)); }); };
    return v;
}

std::optional<SRecordFile> LoaderDialog::openRunFile(const RunContext &ctx, const SequenceView &view, const QString &path,
                                                     std::string *content, bool anyTermination)
{
    QString reason;
    std::optional<SRecordFile> file = loadFirmwareFile(path, &reason, content, anyTermination);
    if (!file) {
        postFileRed(ctx);
        // An empty path means no file was chosen: the label turns red, without a message.
        if (!path.isEmpty())
            view.message(QStringLiteral("Bad hex file: ") + reason, false);
    }
    return file;
}

bool LoaderDialog::runProgramming(BootChannel &channel, BootState &state, const SRecordFile &file,
                                  const SequenceView &view, const SequenceSettings &settings, bool &inBootLoader,
                                  const QString &stayNote)
{
    // The last text shown, for the note a failure gets.
    QString last;
    // A copy with its message wrapped; the references to view and last hold because programModule
    // returns before they go.
    SequenceView watched = view;
    watched.message = [&view, &last](const QString &text, bool red) {
        last = text;
        view.message(text, red);
    };
    const Outcome outcome = programModule(channel, state, file, watched, settings, inBootLoader);
    if (outcome == Outcome::Programmed || outcome == Outcome::EndReached) {
        // Set directly on the worker, so the flag is up before the queued hiding of Button1 takes
        // effect.
        m_endReached = true;
        postHideButton1(channel.context());
        return true;
    }
    // A run that failed once the target took the entry (or answered from its boot loader) leaves it waiting
    // there, its flash erased or partly written: the failure's text says so and how to load it again, as a
    // Cancel's does. An unknown state and an unreached target have texts of their own.
    if ((outcome == Outcome::Failed || outcome == Outcome::TimedOut) && (inBootLoader || channel.reachedLoader()))
        view.message(last.trimmed() + QLatin1Char(' ') + stayNote, true);
    // Reached without a note for the other outcomes and for failures before the boot loader was
    // reached. A RunCancelled from programModule skips this and goes on to guarded.
    return false;
}

void LoaderDialog::guarded(const RunContext &ctx, const SequenceView &view, const std::function<void()> &body,
                           const bool *leftInLoader, const QString &stayNote)
{
    try {
        body();
    } catch (const RunCancelled &) {
        // A body may throw RunCancelled itself to stop early; without a user's cancel nothing is
        // added to the texts already shown.
        if (!ctx.cancelled())
            return;
        // Read only now, after the body has stopped, so the flag must live outside the body.
        if (leftInLoader && *leftInLoader)
            view.message(texts::kNotProgrammed + QLatin1Char(' ') + stayNote, true);
        else
            view.message(texts::kNotProgrammed, true);
    }
}

void LoaderDialog::postFileRed(const RunContext &ctx)
{
    ctx.post([this] { setTextColour(fname, QColor(Qt::red)); });
}

void LoaderDialog::postMessageColour(const RunContext &ctx, const QColor &colour)
{
    // Updates run in the order posted, so a colour posted after a red message recolours it.
    ctx.post([this, colour] { setTextColour(Message, colour); });
}

void LoaderDialog::postHideButton1(const RunContext &ctx)
{
    // Button1 stays away until FormActivate shows it again.
    ctx.post([this] {
        Button1->setEnabled(false);
        Button1->setVisible(false);
    });
}

}  // namespace hvcontrol::firmware
