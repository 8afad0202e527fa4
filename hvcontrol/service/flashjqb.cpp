// "program JQB flash".
#include "flashjqb.h"

#include "access/cancom.h"

#include <QVBoxLayout>

// Loads a firmware file into the crate unit from a dialog. Button1Click() reads the dialog's state
// and hands copies to the run, which opens the file, checks its header and programs the unit
// through a BootChannel. The channel and runProgramming() share m_state, which belongs to the
// dialog and so outlasts a single run.
TJQBflash *JQBflash = nullptr;

using namespace hvcontrol::firmware;

namespace {
// The header text of the crate unit's firmware files.
const std::string kUnitHeader = "jqb-unit";
}

TJQBflash::TJQBflash(QWidget *parent)
    : LoaderDialog(QStringLiteral("JQBflash"), QStringLiteral("program JQB flash"), 796, parent),
      m_canId(std::make_unique<std::atomic<unsigned short>>(0))
{
    FlashFailed = new QCheckBox(QStringLiteral("last flash programming was failed"), this);
    FlashFailed->setObjectName(QStringLiteral("FlashFailed"));
    bottomRows()->addWidget(FlashFailed);
}

void TJQBflash::Button1Click()
{
    if (runActive())
        return;
    const QString path = chosenPath();
    // Read once here: a later SetCanId() does not change the target of a run already started.
    const uint16_t target = GetCanId();
    const bool skipCheck = FlashFailed->isChecked();
    // The listed modules' frames are never the unit's answers.
    std::vector<uint16_t> listed;
    // Bit 0 of each identifier is cleared, so 0x1234 and 0x1235 are both listed as 0x1234.
    if (hvcontrol::access::ModuleList)
        for (const auto *entry : hvcontrol::access::ModuleList->modules())
            if (const hvcontrol::access::CommandObject *o = entry->object())
                listed.push_back(uint16_t(o->GetIdentifier() & ~1u));
    startRun([this, path, target, skipCheck, listed](RunContext &ctx) {
        const SequenceView view = sequenceView(ctx);
        view.message(texts::kBlank, false);
        bool inBootLoader = false;
        guarded(ctx, view, [&] {
            const std::optional<SRecordFile> file = openRunFile(ctx, view, path);
            if (!file)
                return;
            view.progressMax(int(file->pieceCount()));
            // Sent before the header check. A refused file returns only from this inner function,
            // so the 0x10 command below still follows while inBootLoader is false.
            SendUnitNmt(ctx, target, 0x02);
            // With the box ticked the header is not compared at all.
            if (!skipCheck && !headerMatches(*file, kUnitHeader, false)) {
                view.message(texts::kWrongFileUnit, false);
                return;
            }
            BootChannel channel(ctx, kCrateProtocol, m_state, target);
            channel.passOver(listed);
            SequenceSettings settings;
            settings.unitCommands = true;
            settings.onProgrammed = [&] { view.message(texts::kProgrammed, true); };
            runProgramming(channel, m_state, *file, view, settings, inBootLoader, texts::kUnitStaysInLoader);
        }, &inBootLoader, texts::kUnitStaysInLoader);
        // The unit is sent back to work unless it was left waiting in its boot loader.
        if (!inBootLoader) {
            SendUnitNmt(ctx, target, 0x10);
            ctx.wait(10, WaitKind::Sleep);
        }
        ctx.wait(2000, WaitKind::CanDelay);
    });
}
