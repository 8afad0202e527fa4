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

void TZXRflash::moduleAnnounced(unsigned short idWord) { forgetWaitingNote(idWord); }

void TZXRflash::FormActivate()
{
    LoaderDialog::FormActivate();
    // Opened by the start-up for a module that called from its boot loader: the user is told which.
    if (m_bootMode)
        Message->setText(QStringLiteral("The %1 waits in its boot loader: choose its file and press \"flash programming\".")
                             .arg(moduleAtAddress(m_canId)));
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
        bool inBootLoader = false, loaded = false;
        KnownModule known;
        BootChannel channel(ctx, kClassicProtocol, m_state, target);
        guarded(ctx, view, [&] {
            const std::optional<SRecordFile> file = openRunFile(ctx, view, path);
            if (!file)
                return;
            view.progressMax(int(file->pieceCount()));
            SequenceSettings settings;
            settings.bootMode = bootMode;
            if (!checkClassicTarget(ctx, view, target, false, *file, settings, known))
                return;
            // Without a known device class (boot mode) the longest restart wait applies.
            const int restartMs = classicKind(known.deviceClass).singleRestartMs;
            settings.onProgrammed = [&] {
                view.message(texts::kRestart, true);
                ctx.wait(restartMs, WaitKind::Sleep);
                view.message(texts::kProgrammed, false);
            };
            loaded = runProgramming(channel, m_state, *file, view, settings, inBootLoader, texts::kClassicStaysInLoader);
        }, &inBootLoader, texts::kClassicStaysInLoader);
        // A module left in its boot loader is loaded from here again at once, and the map leaves it alone.
        settleWaiting(ctx, target, inBootLoader || channel.reachedLoader(), loaded, known);
        m_bootMode = 0;
        ctx.wait(2000, WaitKind::Sleep);
    });
}
