// Main window: "&Save a profile" and "&Open a profile", which write every listed module's settings to a
// profile file and set them again from one.
#include "ovrahvm.h"
#include "profile.h"
#include "progressform.h"
#include "ui/timercontrol.h"

#include "access/cinit.h"
#include "access/requestpass.h"
#include "service/firmware/pollerpause.h"
#include "service/initordsk.h"

#include "platform/prompt/prompt.h"
#include "platform/support/paths.h"
#include "platform/support/windowpaint.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <map>

using namespace hvcontrol;

namespace {

const QString kProfileFilter = QStringLiteral("profile (*.prf);;all (*.*)");
const QString kProfileCaption = QStringLiteral("Profile");

// The file dialog's choice: a path and the filter selected with it; nothing when cancelled.
std::optional<platform::FileChoice> askProfile(platform::FileMode mode)
{
    platform::FileRequest request;
    request.mode = mode;
    request.directory = platform::resolvePath(QDir::currentPath(), QStringLiteral("Data"));
    request.filter = kProfileFilter;
    request.defaultName = QStringLiteral("*.prf");
    // A name typed without extension gets the filter's, so that the open dialog lists it, and "test1" asks
    // before replacing test1.prf as "test1.prf" does.
    if (mode == platform::FileMode::Save)
        request.defaultSuffix = QStringLiteral("prf");
    std::optional<platform::FileChoice> choice = platform::requestFile(request);
    if (!choice || choice->path.isEmpty())
        return std::nullopt;
    return choice;
}

void report(const QString &text, platform::PromptIcon icon = platform::PromptIcon::Error)
{
    platform::messageBox(text, kProfileCaption, platform::Ok, icon);
}

// Longest profile read: far more than any module list can fill.
constexpr qint64 kMaxProfileSize = 16 * 1024 * 1024;

}  // namespace

void THVMainForm::Saveaprofile1Click()
{
    const std::optional<platform::FileChoice> choice = askProfile(platform::FileMode::Save);
    if (!choice)
        return;
    // Only the "profile" filter saves. The dialog may have asked whether to replace the file already: the
    // user learns that nothing was written.
    if (choice->filterIndex != 0) {
        report(QStringLiteral("Profiles are saved with the filter \"profile\" only: nothing was saved to %1.")
                   .arg(choice->path),
               platform::PromptIcon::Warning);
        return;
    }
    const QString &path = choice->path;
    // Every module is read before the file is touched. One pass: after an Abort nothing more is asked of that
    // module, and each module is asked as its health says (a module given up on not at all, a silent one with one
    // request per read); a module not answering every read gets no block (opening the profile then leaves it as
    // it is) rather than one of values it did not give.
    QByteArray blocks;
    QStringList unread;
    {
        const access::RequestPass pass;
        for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
            const ModuleEntryInfo e = m_moduleList->entry(i);
            if (!e.object)
                continue;
            const unsigned before = e.object->unansweredReads();
            const QByteArray block = profile::writeBlock(e.family->kind, e.object);
            // A communication-error box inside the reads runs a nested loop in which the list may change.
            if (block.isEmpty() || !m_moduleList || e.object->unansweredReads() != before)
                unread << e.name;
            else
                blocks += block;
        }
    }
    // The existing profile is replaced only by one of every module, or when the user agrees beforehand.
    if (!unread.isEmpty() &&
        platform::messageBox(QStringLiteral("These modules did not answer and were not read: %1\n\nSave the profile "
                                            "%2 without them?")
                                 .arg(unread.join(QStringLiteral(", ")), path),
                             kProfileCaption, platform::Yes | platform::No,
                             platform::PromptIcon::Warning) != platform::Yes) {
        report(QStringLiteral("The profile %1 was not saved.").arg(path), platform::PromptIcon::Warning);
        return;
    }
    // A profile of no module block would set nothing when opened: an existing profile is worth more than
    // that, so nothing is written.
    if (blocks.isEmpty()) {
        report(QStringLiteral("The profile %1 was not saved, and a file of that name is left as it was: it would "
                              "hold no module: %2")
                   .arg(path, unread.isEmpty() ? QStringLiteral("no module is listed.")
                                                : QStringLiteral("no module answered.")),
               platform::PromptIcon::Warning);
        return;
    }
    // Written into a temporary file that replaces the profile only once it is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        report(QStringLiteral("The profile %1 could not be created: %2").arg(path, file.errorString()));
    else if (file.write(blocks) != blocks.size() || !file.commit())
        report(QStringLiteral("The profile %1 could not be written: %2").arg(path, file.errorString()));
}

void THVMainForm::Openaprofile1Click()
{
    const std::optional<platform::FileChoice> choice = askProfile(platform::FileMode::Open);
    if (!choice || choice->filterIndex != 0)
        return;
    const QString &path = choice->path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("The profile %1 could not be opened: %2").arg(path, file.errorString()));
        enableTimer(GesStatTimer);
        repaint();
        return;
    }
    const QByteArray text = file.read(kMaxProfileSize);
    file.close();
    GesStatTimer->stop();
    // The pauses between the writes run a nested message loop: every bus-reading poller (module windows,
    // their refresh workers, the service dialogs and the crate windows) and the progress window's steps
    // wait until the whole profile is written, so that no refresh interleaves with the read-back rounds
    // and the progress window cannot close before the last write.
    firmware::PollerPause pollers;
    pollers.pause();
    // The reads and writes of the profile are the pause's own; what the waits between them run is not.
    const access::PollerPause::Own own(pollers);

    // Each module's identity is read once for the whole file.
    struct Listed {
        ModuleEntryInfo entry;
        profile::ModuleIdentity identity;
    };
    // One pass: after an Abort nothing more is asked of that module, and nothing more is set on it; the other
    // modules are set. The report at the end names the modules set in part.
    const access::RequestPass pass;
    std::vector<Listed> listed;
    // Reads of each module that went unanswered (not asked, aborted, ignored) from here on: a module with
    // any of them is not known to be set as the profile says.
    std::map<const access::CommandObject *, unsigned> unansweredBefore;
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (e.object)
            unansweredBefore[e.object] = e.object->unansweredReads();
        listed.push_back({e, e.object ? profile::readIdentity(e.family->kind, e.object) : profile::ModuleIdentity{}});
    }

    QStringList notes;
    QStringList partly, applied;
    const std::vector<profile::Block> blocks = profile::splitBlocks(text);
    if (blocks.empty())
        notes << QStringLiteral("The profile %1 holds no module block: nothing was set.").arg(path);
    auto bySerial = [] { return PrfDlg && PrfDlg->ProfSnChkBox->isChecked(); };
    // A module given up on (before, or by a read above) is not set; it is named below.
    auto takes = [&](const Listed &l, const profile::Block &block) {
        return l.entry.object && !l.entry.object->watched() && !partly.contains(l.entry.name) &&
               profile::blockMatches(block.head, l.identity, bySerial());
    };
    auto ofItsFamily = [](const Listed &l, const profile::Block &block) {
        return profile::kindOfDeviceClass(block.head.deviceClass.value_or(-1)) == l.entry.family->kind;
    };
    // The progress window gives the modules the time to store what they were sent, and its close ends the
    // configuration on the bus: it is shown only when some block is going to be written.
    bool anyTaken = false;
    for (const profile::Block &block : blocks)
        for (const Listed &l : listed)
            anyTaken = anyTaken || (takes(l, block) && ofItsFamily(l, block));
    bool progressHeld = false;
    if (anyTaken && m_moduleList && PForm) {
        // It steps once the writing is done.
        PForm->SetSteps(static_cast<unsigned short>(std::min(m_moduleList->count(), 0xFFFF)));
        PForm->show();
        progressHeld = PForm->ProgressT->isActive();
        PForm->ProgressT->stop();
        // The writes below hold the GUI thread before the first pause turns the event loop. Every poller and
        // the progress steps are stopped: no bus work runs inside the wait.
        platform::paintBeforeGoingOn(PForm);
    }
    for (const profile::Block &block : blocks) {
        for (size_t i = 0; i < listed.size(); ++i) {
            // A communication-error box inside a write runs a nested loop: the list is checked each time.
            if (!m_moduleList)
                break;
            const Listed &l = listed[i];
            if (takes(l, block)) {
                if (!ofItsFamily(l, block)) {
                    notes << QStringLiteral("The block of line %1 (device class %2) was not applied to %3: it is "
                                            "of another module family.")
                                 .arg(block.head.line)
                                 .arg(block.head.deviceClass ? QString::number(*block.head.deviceClass)
                                                             : QStringLiteral("?"))
                                 .arg(l.entry.name);
                } else {
                    profile::Context context;
                    context.channels = l.identity.channels;
                    context.voltageExponent = access::ResolutionTable().GetVoltageExponent(l.identity.deviceClass);
                    context.currentExponent = access::ResolutionTable().GetCurrentExponent(l.identity.deviceClass);
                    const unsigned unansweredBefore = l.entry.object->unansweredReads();
                    // No value beyond what the channel takes is sent: a profile's numbers carry no unit.
                    profile::readRanges(l.entry.family->kind, l.entry.object, context);
                    const profile::Plan plan =
                        profile::interpretBlock(l.entry.family->kind, block.body, block.firstBodyLine, context);
                    profile::applyPlan(plan, l.entry.object, startupPause);
                    for (const QString &p : plan.problems)
                        notes << l.entry.name + QStringLiteral(", ") + p + QStringLiteral(" (not sent)");
                    const bool cut = l.entry.object->unansweredReads() != unansweredBefore;
                    applied.removeAll(l.entry.name);
                    (cut ? partly : applied) << l.entry.name;
                }
            }
            if (i % 4 == 0)
                startupPause(20);
        }
    }
    const bool noneTaken = applied.isEmpty() && partly.isEmpty();
    // Whatever cut the open (an Abort, a module given up on, a read that asked nothing), a listed module not
    // known to be set as the profile says is named.
    auto stillListed = [this](const access::CommandObject *object) {
        for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i)
            if (m_moduleList->entry(i).object == object)
                return true;
        return false;
    };
    QStringList notSet;
    for (const Listed &l : listed) {
        const access::CommandObject *o = l.entry.object;
        if (!o || !stillListed(o) || partly.contains(l.entry.name))
            continue;
        const bool unanswered = o->watched() || o->unansweredReads() != unansweredBefore[o];
        if (unanswered) {
            applied.removeAll(l.entry.name);
            notSet << l.entry.name;
        }
    }
    pollers.resume();
    if (progressHeld && PForm && PForm->isVisible())
        PForm->ProgressT->start();
    enableTimer(GesStatTimer);
    PaintModuleMap(true);
    repaint();
    if (!blocks.empty() && noneTaken) {
        QStringList named;
        for (const profile::Block &block : blocks)
            named << (bySerial() ? QStringLiteral("line %1 (serial number \"%2\")").arg(block.head.line).arg(block.head.serial)
                                 : QStringLiteral("line %1 ([ModulAdr] %2)")
                                       .arg(block.head.line)
                                       .arg(block.head.idWord ? QString::number(*block.head.idWord) : QStringLiteral("?")));
        notes.prepend(QStringLiteral("No block of the profile %1 was applied to a listed module (matched by %2): "
                                     "nothing was set. Blocks: %3.")
                          .arg(path, bySerial() ? QStringLiteral("serial number") : QStringLiteral("identifier word"),
                               named.join(QStringLiteral(", "))));
    }
    if (!partly.isEmpty() || !notSet.isEmpty()) {
        QString what = QStringLiteral("modules did not answer.");
        if (!partly.isEmpty())
            what += QStringLiteral(" Only partly set: %1.").arg(partly.join(QStringLiteral(", ")));
        if (!notSet.isEmpty())
            what += QStringLiteral(" Not set: %1.").arg(notSet.join(QStringLiteral(", ")));
        if (!applied.isEmpty())
            what += QStringLiteral(" Set: %1.").arg(applied.join(QStringLiteral(", ")));
        notes.prepend(QStringLiteral("The profile was not applied completely: ") + what);
    }
    if (!notes.isEmpty())
        report(QStringLiteral("Some settings of the profile were not applied:\n") + notes.join(QLatin1Char('\n')),
               platform::PromptIcon::Warning);
}
