// Main window: the password entry and the service entries it unlocks (flash all, identifier, bit rate,
// temperature), each run with the bus pollers paused.
#include "ovrahvm.h"
#include "servicemenu.h"

#include "bitrate.h"
#include "identcfg.h"
#include "modtemp.h"
#include "systemcrate.h"

#include "access/cancom.h"
#include "service/flashallzxr.h"
#include "service/flashallzxt.h"
#include "service/flashzxt.h"
#include "service/firmware/pollerpause.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"

#include "platform/prompt/prompt.h"
#include "platform/support/windowpaint.h"

#include <vector>

namespace hvcontrol {

namespace {

const QString kNoListText = QStringLiteral("There is no module list: the connection to the CAN bus has not been "
                                           "set up, so no module can be loaded.");

}  // namespace

}  // namespace hvcontrol

using namespace hvcontrol;

void THVMainForm::connectServiceMenu()
{
    connect(Password, &QAction::triggered, this, &THVMainForm::ToolButton7Click);
    connect(ToolButton7, &QToolButton::clicked, this, &THVMainForm::ToolButton7Click);
    connect(ZXR1, &QAction::triggered, this, &THVMainForm::ZXR1Click);
    connect(ZXT1, &QAction::triggered, this, &THVMainForm::ZXT1Click);
    connect(Identifier1, &QAction::triggered, this, &THVMainForm::Identifier1Click);
    connect(Bitrate1, &QAction::triggered, this, &THVMainForm::Bitrate1Click);
    connect(Temperature1, &QAction::triggered, this, &THVMainForm::Temperature1Click);
    connect(Saveaprofile1, &QAction::triggered, this, &THVMainForm::Saveaprofile1Click);
    connect(Openaprofile1, &QAction::triggered, this, &THVMainForm::Openaprofile1Click);
    connect(ModuleMap, &ModuleMapWidget::mouseMoved, this, &THVMainForm::FormMouseMove);
}

void THVMainForm::ToolButton7Click()
{
    const QString text = askPassword();
    // Every entry locks what it does not unlock: at most one service function is open at a time.
    ZXR1->setEnabled(accessCodeMatches(kFlashClassicCode, text));
    ZXT1->setEnabled(accessCodeMatches(kFlashObjectCode, text));
    Identifier1->setEnabled(accessCodeMatches(kIdentifierCode, text));
    Bitrate1->setEnabled(accessCodeMatches(kBitRateCode, text));
    Temperature1->setEnabled(accessCodeMatches(kTemperatureCode, text));
    UserDefinitionMode = accessCodeMatches(kUserDefinitionCode, text) ? text : QStringLiteral("No");
}

bool THVMainForm::flashAllNeedsList()
{
    if (GetCANComunicator())
        return true;
    platform::messageBox(kNoListText, QStringLiteral(" "), platform::Ok, platform::PromptIcon::Warning);
    return false;
}

void THVMainForm::runFlashAll(bool objectFamily)
{
    TCANComunicator *list = GetCANComunicator();
    LogOnTimer->stop();
    if (objectFamily)
        enableTimer(GesStatTimer);
    else
        GesStatTimer->stop();
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i)
        m_moduleList->setSelected(i, false);
    PaintModuleMap(true);
    if (objectFamily) {
        FlashAllZXTs->SetModuleList(list);
        ZXTFlash->SetNoModuleList(0);
    } else {
        FlashAllZXRs->SetModuleList(list);
    }
    ReadStatusOnPaint = 0;
    list->Busy = 1;
    if (objectFamily)
        FlashAllZXTs->exec();
    else
        FlashAllZXRs->exec();
    // The list may have gone while the window ran (the program ending).
    if (TCANComunicator *now = GetCANComunicator())
        now->Busy = 0;
    ReadStatusOnPaint = 1;
    // The map and the bus status show the modules' own state again at once, not the run's marks.
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i)
        m_moduleList->setSelected(i, false);
    PaintModuleMap(true);
    ShowBusStatus();
    enableTimer(GesStatTimer);
    enableTimer(LogOnTimer);
}

void THVMainForm::ZXR1Click()
{
    if (flashAllNeedsList())
        runFlashAll(false);
}

void THVMainForm::ZXT1Click()
{
    if (flashAllNeedsList())
        runFlashAll(true);
}

void THVMainForm::runGeneralDialog(int firstPauseMs, const std::function<void()> &dialog)
{
    LogOnTimer->stop();
    GesStatTimer->stop();
    {
        // The dialog talks to the modules through general frames: no poller reads the bus meanwhile (every
        // window's refresh, the service dialogs, the crate windows, the watch, the map), and exactly those
        // that ran run again afterwards.
        const firmware::PollerPause pollers;
        startupPause(firstPauseMs);
        {
            // What the dialog sends, from its own modal loop, is the pause's own; the waits around it are not.
            const access::PollerPause::Own own(pollers, access::PollerPause::Own::Reach::AndItsDialog);
            dialog();
        }
        startupPause(100);
    }
    enableTimer(GesStatTimer);
    enableTimer(LogOnTimer);
}

void THVMainForm::Identifier1Click()
{
    runGeneralDialog(10, [this] {
        // The dialog serves each card through the I/O card window; the window shows its own card again after.
        THVModulIOStd *shown = HV613xxx->GetModule();
        // Entries are visited by position: the dialog renames them but never adds or removes one.
        for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
            const ModuleEntryInfo e = m_moduleList->entry(i);
            if (!e.selected)
                continue;
            if (e.family->kind != access::CommandKind::ModulIOStd || !e.object) {
                platform::messageBox(
                    QStringLiteral("No module has been found with properety to set a new identifier by software"),
                    QStringLiteral(" "));
                break;
            }
            HV613xxx->SetModule(static_cast<THVModulIOStd *>(e.object));
            IDCfg->SetModuleList(GetCANComunicator());
            IDCfg->exec();
        }
        QString shownName;
        bool listed = false;
        for (int i = 0; shown && m_moduleList && i < m_moduleList->count(); ++i)
            if (m_moduleList->entry(i).object == shown) {
                listed = true;
                shownName = m_moduleList->entry(i).name;
            }
        if (HV613xxx->GetModule() != shown)
            HV613xxx->SetModule(listed ? shown : nullptr);
        // A card re-addressed has a new name: the selector lists the cards as they are named now and names
        // the card shown, so that a name typed there finds its card and the label names the card shown.
        fillModuleBox(HV613xxx->MBox, access::CommandKind::ModulIOStd, shownName, true);
        HV613xxx->updateModuleText();
    });
}

void THVMainForm::Bitrate1Click()
{
    runWithBitRateTimersPaused([] {
        BtrForm->SetMode(0);
        platform::execPainted(*BtrForm);
    });
}

void THVMainForm::runWithBitRateTimersPaused(const std::function<void()> &work)
{
    runGeneralDialog(50, work);
}

void THVMainForm::Temperature1Click()
{
    runGeneralDialog(50, [] { TempForm->exec(); });
}
