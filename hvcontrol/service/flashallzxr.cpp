// "Program flash of all selected types of ZXR modules".
#include "flashallzxr.h"

#include "flashzxr.h"

#include "access/cancom.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"

#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>

TFlashAllZXRs *FlashAllZXRs = nullptr;

using namespace hvcontrol::firmware;
using hvcontrol::access::CommandObject;

namespace {

// Items of ModType in order; item 5 selects nothing.
const QStringList kKindItems = {
    QStringLiteral("ZXR20 / device class 0          / sn. 638xxx"),
    QStringLiteral("ZXR16 / device class 1, 2, 3  / sn. 639xxx"),
    QStringLiteral("ZXR08 / device class 6          / sn. 650xxx"),
    QStringLiteral("ZXR08 / device class 7          / sn. 658xxx"),
    QStringLiteral("BXJ       /device class 4, 5, 8   / sn. 613xxx"),
    QString(),
};

}  // namespace

int TFlashAllZXRs::kindItemOf(const CommandObject *o)
{
    using namespace hvcontrol::access;
    if (dynamic_cast<const THVModul16Std *>(o)) return 0;
    if (dynamic_cast<const THVModul24SHP *>(o)) return 1;
    if (dynamic_cast<const THVModul8Std *>(o)) return 2;
    if (dynamic_cast<const THVModul244SHP *>(o)) return 3;
    if (dynamic_cast<const THVModulIOStd *>(o)) return 4;
    return -1;
}

// The run over the module list (worker thread); the name is the form's worker class.
class TFlashAllZXRs::TAZXRPrThread {
public:
    TAZXRPrThread(TFlashAllZXRs &dialog, RunContext &ctx, TCANComunicator *list, int kindItem, QString path)
        : d(dialog), ctx(ctx), view(dialog.sequenceView(ctx)), list(list), kindItem(kindItem), path(std::move(path))
    {
    }

    void FlashAllModules();

private:
    // Taken on the GUI thread before the run: the worker itself calls only the CAN function table.
    struct Entry {
        TCANComunicator::ModList *entry;
        CommandObject *object;
        QString name;
        uint16_t identifier;
        int kindItem;
    };
    // The update outlives this run object (it is delivered on the GUI thread later): it holds the label.
    void SetModuleText(const QString &text)
    {
        ctx.post([label = d.Modul, text] { label->setText(text); });
    }
    void select(const Entry &e, bool on)
    {
        ctx.onGui([&] {
            e.entry->Selected = on ? 1 : 0;
            list->PaintModuleMapCached();
        });
    }
    // Log-on of classic modules of the list (all, or those not selected), pauseMs after each entry.
    void logOnClassic(bool onlyUnselected, int pauseMs);
    bool programOne(const Entry &e, const SRecordFile &file);

    TFlashAllZXRs &d;
    RunContext &ctx;
    SequenceView view;
    TCANComunicator *list;
    int kindItem;
    QString path;
    std::vector<Entry> entries;

public:
    // The module of the current programming, and whether it waits in its boot loader (read after a
    // Cancel).
    uint16_t current = 0;
    KnownModule currentKnown;
    bool inBootLoader = false;
};

void TFlashAllZXRs::TAZXRPrThread::logOnClassic(bool onlyUnselected, int pauseMs)
{
    for (const Entry &e : entries) {
        ctx.onGui([&] {
            if (e.kindItem >= 0 && (!onlyUnselected || e.entry->Selected == 0))
                e.object->LogOnOff(1);
        });
        if (pauseMs)
            ctx.wait(pauseMs, WaitKind::Sleep);
    }
}

bool TFlashAllZXRs::TAZXRPrThread::programOne(const Entry &e, const SRecordFile &file)
{
    SetModuleText(e.name);
    view.message(texts::kBlank, false);
    view.progressMax(int(file.pieceCount()));
    const uint16_t target = e.identifier;
    KnownModule known;
    SequenceSettings settings;
    if (!checkClassicTarget(ctx, view, target, true, file, settings, known))
        return false;
    BootChannel channel(ctx, kFlashAllProtocol, d.m_state, target);
    const int restartMs = classicKind(known.deviceClass).flashAllRestartMs;
    settings.onProgrammed = [&] {
        view.message(texts::kProgrammed, true);
        if (restartMs) {
            ctx.wait(restartMs, WaitKind::Sleep);
            QThread::yieldCurrentThread();
        }
        ctx.wait(5000, WaitKind::Sleep);
        logOnClassic(false, 0);
    };
    settings.onAccepted = [&](const SRecord &r) {
        // While the module writes this part of its flash the other modules' log-ons are repeated.
        bool ok = false;
        const uint32_t a = QString::fromStdString(r.addressText).toUInt(&ok, 16);
        if (ok && a > 0xA000 && a < 0xA030)
            logOnClassic(true, 20);
    };
    current = target;
    currentKnown = known;
    inBootLoader = false;
    const bool loaded =
        d.runProgramming(channel, d.m_state, file, view, settings, inBootLoader, texts::kClassicStaysInLoader);
    settleWaiting(ctx, target, inBootLoader || channel.reachedLoader(), loaded, known);
    inBootLoader = false;
    if (!loaded)
        return false;
    select(e, false);
    return true;
}

void TFlashAllZXRs::TAZXRPrThread::FlashAllModules()
{
    ctx.onGui([&] {
        if (!list)
            return;
        for (TCANComunicator::ModList *m : list->modules()) {
            if (CommandObject *o = m->object())
                entries.push_back({m, o, m->Name, o->GetIdentifier(), kindItemOf(o)});
            else
                entries.push_back({m, nullptr, m->Name, 0, -1});
        }
    });
    if (entries.empty())
        return;
    // No module is programmed without a file the reader accepted: the run ends here.
    const std::optional<SRecordFile> file = d.openRunFile(ctx, view, path);
    if (!file)
        return;
    for (const Entry &e : entries) {
        d.m_endReached = false;
        select(e, true);
        if (e.kindItem < 0)
            continue;
        // No module window is handed this module: each keeps the module it shows and the text typed there
        // (anything typed there afterwards still goes to that module). The run finds its module in the list
        // by the target identifier, and every window's refresh is paused for the run.
        ctx.onGui([&] {
            if (ZXRflash)
                ZXRflash->SetCanId(e.identifier);
        });
        if (e.kindItem != kindItem)
            continue;
        if (!programOne(e, *file))
            return;
    }
}

TFlashAllZXRs::TFlashAllZXRs(QWidget *parent)
    : LoaderDialog(QStringLiteral("FlashAllZXRs"), QStringLiteral("Program flash of all selected types of ZXR modules"),
                   769, parent)
{
    DevClass = new QLabel(QStringLiteral("Device class:"), this);
    DevClass->setObjectName(QStringLiteral("DevClass"));
    ModType = new QComboBox(this);
    ModType->setObjectName(QStringLiteral("ModType"));
    ModType->addItems(kKindItems);
    ModType->setCurrentIndex(0);
    auto *row = new QHBoxLayout;
    row->addWidget(DevClass);
    row->addWidget(ModType, 1);
    topRows()->addLayout(row);
    Modul = new QLabel(this);
    Modul->setObjectName(QStringLiteral("Modul"));
    bottomRows()->addWidget(Modul);
}

void TFlashAllZXRs::FormActivate()
{
    LoaderDialog::FormActivate();
    ProgressBar1->setMinimumWidth(769);
    ProgressBar1->setVisible(true);
}

void TFlashAllZXRs::Button1Click()
{
    if (runActive())
        return;
    const int kindItem = ModType->currentIndex();
    const QString path = chosenPath();
    TCANComunicator *list = m_moduleList;
    startRun([this, kindItem, path, list](RunContext &ctx) {
        TAZXRPrThread run(*this, ctx, list, kindItem, path);
        guarded(ctx, sequenceView(ctx), [&] { run.FlashAllModules(); }, &run.inBootLoader, texts::kClassicStaysInLoader);
        settleWaiting(ctx, run.current, run.inBootLoader, false, run.currentKnown);
        ctx.wait(2000, WaitKind::Sleep);
    });
}
