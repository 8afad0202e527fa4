// "program flash of ZXR module".
#include "flashzxr.h"

#include "access/requestcycle.h"

TZXRflash *ZXRflash = nullptr;

using namespace hvcontrol::firmware;

TZXRflash::TZXRflash(QWidget *parent)
    : LoaderDialog(QStringLiteral("ZXRflash"), QStringLiteral("program flash of ZXR module"), 769, parent),
      hvcontrol::Provides<hvcontrol::ModuleFirmwarePort>(this)
{
}

void TZXRflash::done(int result)
{
    if (runActive())
        return;
    m_bootMode = 0;
    LoaderDialog::done(result);
}

void TZXRflash::Button1Click()
{
    if (runActive())
        return;
    const QString path = chosenPath();
    const uint16_t target = m_canId;
    const bool bootMode = m_bootMode != 0;
    startRun([this, path, target, bootMode](RunContext &ctx) {
        const SequenceView view = sequenceView(ctx);
        view.message(texts::kBlank, false);
        guarded(ctx, view, [&] {
            const std::optional<SRecordFile> file = openRunFile(ctx, view, path);
            if (!file)
                return;
            view.progressMax(int(file->pieceCount()));
            ModuleFacts facts;
            if (!bootMode) {
                // The module whose identifier is the target decides kind, release and device text.
                ctx.onGui([&] { facts = findClassicModule(target, true); });
                if (needsHeaderCheck(facts, false)) {
                    uint16_t moduleId = target;
                    ctx.onGui([&] {
                        if (facts.object) {
                            uint16_t id = 0;
                            CanMsg scratch{};
                            facts.object->DrainStatusFrames(nullptr, id, scratch);
                            moduleId = facts.object->GetIdentifier();
                        }
                    });
                    if (!headerMatches(*file, GetDeviceText(ctx, moduleId), true)) {
                        view.message(texts::kWrongFile, false);
                        return;
                    }
                }
            }
            BootChannel channel(ctx, kClassicProtocol, m_state, target);
            SequenceSettings settings;
            settings.bootMode = bootMode;
            // Without a known device class (boot mode) the longest restart wait applies.
            const int restartMs = classicKind(facts.deviceClass).singleRestartMs;
            settings.onProgrammed = [&] {
                view.message(texts::kRestart, true);
                ctx.wait(restartMs, WaitKind::Sleep);
                view.message(texts::kProgrammed, false);
            };
            bool inBootLoader = false;
            runProgramming(channel, m_state, *file, view, settings, inBootLoader);
        });
        m_bootMode = 0;
        ctx.wait(2000, WaitKind::Sleep);
    });
}
