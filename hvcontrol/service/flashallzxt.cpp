// "Program flash of all selected types of ZXT modules".
#include "flashallzxt.h"

#include "flashzxt.h"

#include "service/firmware/objsetsequence.h"

#include <QVBoxLayout>

TFlashAllZXTs *FlashAllZXTs = nullptr;

using namespace hvcontrol::firmware;

// The run over the module list (worker thread); the name is the form's worker class.
class TFlashAllZXTs::TAZXTPrThread {
public:
    using Start = ObjSetRunStart;
    TAZXTPrThread(TFlashAllZXTs &dialog, RunContext &ctx, Start start)
        : d(dialog), ctx(ctx), view(dialog.sequenceView(ctx)), st(std::move(start))
    {
    }

    void FlashAllObjSetModules();

private:
    // Updates capture the dialog, never this run object: they may be delivered after the run ended.
    void ShowModule(const QString &text) { ctx.post([dlg = &d, text] { dlg->Modul->setText(text); }); }
    void SetMessageColor(const QColor &c) { d.postMessageColour(ctx, c); }
    void showResults(const QStringList &lines)
    {
        ctx.post([dlg = &d, lines] { dlg->Results->setText(lines.join(QLatin1Char('\n'))); });
    }

    TFlashAllZXTs &d;
    RunContext &ctx;
    SequenceView view;
    Start st;
};

void TFlashAllZXTs::TAZXTPrThread::FlashAllObjSetModules()
{
    view.message(texts::kBlank, false);
    const auto colour = [this](const QColor &c) { SetMessageColor(c); };
    QString why;
    const std::optional<std::vector<std::string>> file = loadObjSetPieces(st.path, &why);
    if (!file) {
        d.postFileRed(ctx);
        showFinished(view, colour, why);
        return;
    }
    const std::vector<std::string> &pieces = *file;
    const std::vector<ListedModule> modules = listedModules(ctx, st.list);

    // Each object-set module's result, in list order; those after an ending failure are not reached.
    std::vector<std::pair<QString, QString>> results;
    for (const ListedModule &m : modules)
        if (m.mod24f)
            results.emplace_back(m.name, QStringLiteral("not reached"));
    size_t resultIndex = 0, notProgrammed = results.size();

    ObjSetSettings s;
    s.mode = objset::kProgram;
    s.startExchange = !st.noModuleList;
    s.usbCanModul = st.usbCanModul;
    s.colour = colour;
    uint16_t target = 0;
    // Only the object-set modules are acknowledged during and after a module's exchange.
    s.afterEchoOrError = [&] { acknowledgeModules(ctx, modules, {false, target, 20}); };
    s.afterVerdictTimeOut = s.afterEchoOrError;

    for (const ListedModule &m : modules) {
        view.progressMax(int(pieces.size()));
        ctx.onGui([&] { m.entry->Selected = 1; });
        if (!m.mod24f)
            continue;
        target = m.identifier;
        // No module window is handed this module: each keeps the module it shows and the text typed there
        // (anything typed there afterwards still goes to that module). The exchange addresses its module by
        // the target identifier, and every window's refresh is paused for the run.
        ctx.onGui([&] {
            if (st.list)
                st.list->PaintModuleMapCached();
            // The map reads no status of the module being programmed.
            if (ZXTFlash)
                ZXTFlash->SetCanId(target);
        });
        view.message(m.name, false);
        ShowModule(m.name);
        view.message(texts::kBlank, false);
        const ObjSetResult r = runObjSetExchange(ctx, target, pieces, view, s);
        QString &result = results[resultIndex++].second;
        switch (r.outcome) {
        case ObjSetOutcome::Done:
            result = QStringLiteral("programmed");
            --notProgrammed;
            break;
        case ObjSetOutcome::NoReady:
            result = QStringLiteral("no ready reply, not programmed");
            break;
        case ObjSetOutcome::LineFailed:
        case ObjSetOutcome::Cancelled:
            result = QStringLiteral("failed: ") + r.reason;
            break;
        }
        if (r.outcome == ObjSetOutcome::LineFailed || r.outcome == ObjSetOutcome::Cancelled)
            break;
        // After the restart every object-set module is acknowledged, the one just handled included.
        acknowledgeModules(ctx, modules, {false, 0, 20});
    }

    QStringList lines;
    for (const auto &[name, result] : results)
        lines << name + QStringLiteral(": ") + result;
    if (results.empty())
        lines << QStringLiteral("No object-set module in the module list.");
    showResults(lines);
    showFinished(view, colour,
                 notProgrammed ? QStringLiteral("%1 of %2 modules not programmed.").arg(notProgrammed).arg(results.size())
                               : QString());
}

TFlashAllZXTs::TFlashAllZXTs(QWidget *parent)
    : LoaderDialog(QStringLiteral("FlashAllZXTs"), QStringLiteral("Program flash of all selected types of ZXT modules"),
                   769, parent)
{
    Modul = new QLabel(this);
    Modul->setObjectName(QStringLiteral("Modul"));
    bottomRows()->addWidget(Modul);
    Results = new QLabel(this);
    Results->setObjectName(QStringLiteral("Results"));
    bottomRows()->addWidget(Results);
}

void TFlashAllZXTs::FormActivate()
{
    LoaderDialog::FormActivate();
    Results->clear();
}

void TFlashAllZXTs::Button1Click()
{
    if (runActive())
        return;
    TAZXTPrThread::Start start;
    start.path = chosenPath();
    start.noModuleList = ZXTFlash && ZXTFlash->GetNoModuleList() != 0;
    start.usbCanModul = usbCanModulChosen();
    start.list = moduleList();
    startRun([this, start](RunContext &ctx) {
        TAZXTPrThread run(*this, ctx, start);
        run.FlashAllObjSetModules();
    }, QThread::HighestPriority);
}
