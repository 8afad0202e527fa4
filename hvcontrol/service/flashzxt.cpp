// "program flash of ZXT module".
#include "flashzxt.h"

#include "support/paths.h"

#include <QDir>
#include <QFile>
#include <QVBoxLayout>

TZXTFlash *ZXTFlash = nullptr;

using namespace hvcontrol::firmware;

QString TZXTFlash::compareLogPath() { return QStringLiteral("HEX/S19comp.txt"); }

// One run (worker thread); the name is the form's worker class. Everything it needs of the window was
// read on the GUI thread before the run started.
class TZXTFlash::TAZXTPrThread {
public:
    using Start = ObjSetRunStart;
    TAZXTPrThread(TZXTFlash &dialog, RunContext &ctx, Start start)
        : d(dialog), ctx(ctx), view(dialog.sequenceView(ctx)), st(std::move(start))
    {
    }

    void FlashObjSetModule();

private:
    void SetMessageColor(const QColor &c) { d.postMessageColour(ctx, c); }
    void finish(const QString &why)
    {
        showFinished(view, [this](const QColor &c) { SetMessageColor(c); }, why);
    }
    void openCompareLog();
    // The echoes of a piece are kept until its verdict, so that a piece sent again is logged once.
    void appendToLog(const std::string &echo) { m_pending += echo; }
    void writePendingToLog();

    TZXTFlash &d;
    RunContext &ctx;
    SequenceView view;
    Start st;
    QFile m_log;
    std::string m_pending;
    bool m_logFailed = false;
};

void TZXTFlash::TAZXTPrThread::openCompareLog()
{
    // Created anew for every run that got its ready reply, in both modes; the folder is made if missing.
    const QString path = platform::resolvePathForWrite(QDir::currentPath(), compareLogPath());
    m_log.setFileName(path);
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_logFailed = true;
        SetMessageColor(Qt::red);
        view.message(QStringLiteral("The compare log %1 cannot be written!").arg(compareLogPath()), false);
    }
}

void TZXTFlash::TAZXTPrThread::writePendingToLog()
{
    // Each CR LF the module echoed becomes one line end.
    const QByteArray text = QByteArray::fromStdString(m_pending).replace("\r\n", "\n");
    m_pending.clear();
    if (!m_log.isOpen())
        return;
    if (m_log.write(text) != text.size() && !m_logFailed) {
        m_logFailed = true;
        view.message(QStringLiteral("The compare log %1 cannot be written!").arg(compareLogPath()), false);
    }
}

void TZXTFlash::TAZXTPrThread::FlashObjSetModule()
{
    view.message(texts::kBlank, false);
    QString why;
    const std::optional<std::vector<std::string>> file = loadObjSetPieces(st.path, &why);
    if (!file) {
        // Nothing is sent for a file that is missing or that the reader refuses.
        d.postFileRed(ctx);
        finish(why);
        return;
    }
    const std::vector<std::string> &pieces = *file;
    view.progressMax(int(pieces.size()));

    std::vector<ListedModule> modules;
    if (!st.noModuleList) {
        modules = listedModules(ctx, st.list);
        // The target is marked selected and gets no acknowledgement; every other module does.
        ctx.onGui([&] {
            for (const ListedModule &m : modules)
                if (m.mod24f && m.identifier == st.target)
                    m.entry->Selected = 1;
        });
        acknowledgeModules(ctx, modules, {true, st.target, 0});
    }

    ObjSetSettings s;
    s.mode = st.mode;
    s.startExchange = !st.noModuleList;
    s.usbCanModul = st.usbCanModul;
    s.colour = [this](const QColor &c) { SetMessageColor(c); };
    s.onReady = [this] { openCompareLog(); };
    s.onAcceptedEcho = [this](const std::string &echo) { appendToLog(echo); };
    s.onPieceAttempt = [this] { m_pending.clear(); };
    s.onPieceAccepted = [this] { writePendingToLog(); };
    if (!st.noModuleList) {
        s.afterEchoOrError = [&] { acknowledgeModules(ctx, modules, {false, st.target, 20}); };
        s.afterVerdictTimeOut = [&] { acknowledgeModules(ctx, modules, {true, st.target, 20}); };
    }
    const ObjSetResult result = runObjSetExchange(ctx, st.target, pieces, view, s);
    // A run that ended on a piece keeps what its last attempt echoed.
    writePendingToLog();
    m_log.close();
    why = result.reason;
    if (m_logFailed)
        why = (why.isEmpty() ? QString() : why + QLatin1Char(' ')) +
              QStringLiteral("(the compare log %1 could not be written)").arg(compareLogPath());
    finish(why);
}

TZXTFlash::TZXTFlash(QWidget *parent)
    : LoaderDialog(QStringLiteral("ZXTFlash"), QStringLiteral("program flash of ZXT module"), 769, parent),
      Provides<hvcontrol::ObjectFirmwarePort>(this)
{
    Button2 = new QPushButton(QStringLiteral("&flash comparing"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    if (auto *l = qobject_cast<QVBoxLayout *>(layout()))
        l->insertWidget(l->indexOf(Button1) + 1, Button2);
    connect(Button2, &QPushButton::clicked, this, &TZXTFlash::Button2Click);
}

void TZXTFlash::Button1Click() { startMode(objset::kProgram); }

void TZXTFlash::Button2Click() { startMode(objset::kCompare); }

void TZXTFlash::startMode(int mode)
{
    if (runActive())
        return;
    TAZXTPrThread::Start start;
    start.mode = mode;
    start.path = chosenPath();
    start.target = m_canId;
    start.noModuleList = m_noModuleList != 0;
    start.usbCanModul = usbCanModulChosen();
    start.list = moduleList();
    const QThread::Priority priority = mode == objset::kProgram ? QThread::HighestPriority : QThread::LowPriority;
    startRun([this, start](RunContext &ctx) {
        TAZXTPrThread run(*this, ctx, start);
        run.FlashObjSetModule();
    }, priority);
}
