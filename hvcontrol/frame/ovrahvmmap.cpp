// Main window: the module map, its hints (the module's values when the mouse rests on it) and the
// highlighting of the module under the mouse.
#include "ovrahvm.h"
#include "modulehint.h"
#include "servicemenu.h"
#include "windowroute.h"

#include "access/cancom.h"
#include "access/pollers.h"
#include "access/requestpass.h"
#include "service/flashzxt.h"
#include "service/usrnomdefn.h"
#include "ui/cmdline.h"
#include "ui/modulewindow.h"
#include "ui/timercontrol.h"

#include <QToolTip>

using namespace hvcontrol;

// ---- module map ----

namespace {

// Whether the map may draw the module as its status says: it answers and the bus takes frames.
bool drawnAnswering(const access::CommandObject &o) { return !o.watched() && !access::CommandObject::busLost(); }

// The family rule's verdict on an entry, on its status and release read over the bus now or as the
// object kept them. A module that has reported no status yet is read when readUnknown allows; until it reports
// one, nothing speaks against it and it is drawn as its health says (a module that answered its log-on is not
// drawn as not answering). A communication-error box inside a read runs a nested loop in which the program may
// end: the list is looked at again before the next read.
bool entryGood(const std::unique_ptr<ModuleListPort> &list, int index, const access::ModuleFamily &f,
               bool readStatus, bool readRelease, bool readUnknown = false)
{
    std::optional<access::KeptStatus> status;
    if (!readStatus)
        status = list->keptStatus(index);
    if (!status && (readStatus || readUnknown)) {
        status = access::KeptStatus{list->readStatus(index), true};
        // A read left unanswered (a first miss is no verdict; one not answering is drawn so by its health): drawn from
        // what the module kept.
        if (list && index < list->count())
            if (const access::CommandObject *o = list->entry(index).object;
                o && o->transferState() != access::TransferDone)
                status = list->keptStatus(index);
    }
    if (!status)
        return true;
    double release = 0.0;
    if (access::ruleNeedsRelease(f.mapRule) && list)
        release = access::releaseNumber(readRelease ? list->readRelease(index) : list->keptRelease(index));
    return access::moduleGood(f.mapRule, status->status, release, status->statusWord);
}

}  // namespace

void THVMainForm::paintFullMap(const std::function<bool(int index, const ModuleEntryInfo &e)> &good)
{
    if (!m_moduleList)
        return;
    std::vector<MapCell> cells;
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (!e.object)
            continue;
        // The colour is the module's health first, as it stands after the paint's read: the read asks each module as
        // its health says (one that answers, and one ignored or silent, once, at most once a second: an answer
        // brings it back at this paint; one given up on or in its boot loader not at all). While the bus is lost
        // nothing is read and no module is shown as working.
        const bool read = !access::CommandObject::busLost() && good(i, e);
        const bool isGood = drawnAnswering(*e.object) && read;
        const int address = (e.idWord >> 3) & 0x3F;
        cells.push_back({e.name, address, fullMapColour(isGood, e.selected, StatusReadsEnabled != 0)});
    }
    ModuleMap->setCells(std::move(cells));
}

void THVMainForm::PaintModuleMap(bool reading)
{
    // A paint asks a module that answers once, never with a box; it draws the others as their health is.
    // Inside a pause of the pollers the map draws what the modules kept.
    if (!m_mapReads->mayRead()) {
        PaintModuleMapFrom({});
        return;
    }
    const access::RequestPass pass(access::RequestPass::Asking::Paint);
    const bool busReads = GesStatTimer->isActive() && reading && StatusReadsEnabled;
    // A module that reported no status yet is drawn from its answer at the first paint that may read, not
    // from a status nothing kept until the general-status timer runs.
    paintFullMap([&](int i, const ModuleEntryInfo &e) {
        return entryGood(m_moduleList, i, *e.family, busReads || e.family->mapAlwaysReads, true,
                         reading && StatusReadsEnabled);
    });
}

void THVMainForm::PaintModuleMapFrom(const std::map<int, std::optional<uint16_t>> &readNow)
{
    // Draws what the tick read and, for the modules it does not poll, what they kept: no read of its own.
    paintFullMap([&](int i, const ModuleEntryInfo &e) {
        const auto it = readNow.find(i);
        // Unread, or a first miss (no verdict: the module is still drawn answering): drawn from what it kept.
        if (it == readNow.end() || !it->second)
            return entryGood(m_moduleList, i, *e.family, false, false);
        return it->second && access::moduleGood(e.family->mapRule, *it->second,
                                                access::releaseNumber(m_moduleList->keptRelease(i)), true);
    });
}

void THVMainForm::PaintModuleMapCached()
{
    if (!m_moduleList)
        return;
    const access::RequestPass pass(access::RequestPass::Asking::Paint);
    std::vector<MapCell> cells;
    const uint16_t loading = ZXTFlash ? static_cast<uint16_t>(ZXTFlash->GetCanId() & 0x07FF) : 0xFFFF;
    // Inside a pause of the pollers (a firmware run) no module is queried.
    const bool mayRead = m_mapReads->mayRead();
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (!e.object)
            continue;
        // The module being loaded is not queried; its last read status stands. The release is the one
        // the last full paint read.
        const bool read = mayRead && e.family->mapAlwaysReads && (e.idWord & 0x07FF) != loading &&
                          !access::CommandObject::busLost();
        const bool answers = entryGood(m_moduleList, i, *e.family, read, false);
        const bool good = drawnAnswering(*e.object) && answers;
        const bool marked = e.selected || e.highlighted;
        if (marked && m_moduleList)
            m_moduleList->setHighlighted(i, true);
        cells.push_back({e.name, (e.idWord >> 3) & 0x3F, cachedMapColour(good, marked)});
    }
    ModuleMap->setCells(std::move(cells));
}

void THVMainForm::healthChanged()
{
    // Posted: the change may come in the middle of a read, and several come at once on a lost bus. The bus status
    // is shown anew with the map, so that the two never tell different stories.
    if (m_repaintPosted)
        return;
    m_repaintPosted = true;
    QMetaObject::invokeMethod(this, [this] {
        m_repaintPosted = false;
        if (m_moduleList && !m_moduleList->busy())
            PaintModuleMapFrom({});
        ShowBusStatus();
    }, Qt::QueuedConnection);
}

void THVMainForm::FormPaint()
{
    if (ReadStatusOnPaint == 1)
        PaintModuleMap(true);
    else if (m_moduleList && m_moduleList->busy())
        PaintModuleMapCached();
}

void THVMainForm::FormMouseDown(int x, int y, Qt::MouseButton button)
{
    if (button == Qt::LeftButton && m_moduleList) {
        const std::optional<int> hit = mapHit(x, y);
        std::vector<int> opened;
        for (int i = 0; i < m_moduleList->count(); ++i) {
            const ModuleEntryInfo e = m_moduleList->entry(i);
            const bool isHit = hit && e.object && ((e.idWord >> 3) & 0x3F) == *hit;
            m_moduleList->setSelected(i, isHit);
            if (isHit)
                opened.push_back(i);
        }
        for (int i : opened)
            if (m_moduleList && i < m_moduleList->count())
                openModule(i, true);
    }
    PaintModuleMap(true);
}

void THVMainForm::FormKeyDown(int key)
{
    if (m_moduleList && m_moduleList->count() > 0) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i)
                if (m_moduleList->entry(i).selected)
                    openModule(i, false);
        } else if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
            const MapMove move = key == Qt::Key_Left    ? MapMove::Left
                                 : key == Qt::Key_Right ? MapMove::Right
                                 : key == Qt::Key_Up    ? MapMove::Up
                                                        : MapMove::Down;
            std::vector<int> addresses;
            std::optional<int> from;
            for (int i = 0; i < m_moduleList->count(); ++i) {
                const ModuleEntryInfo e = m_moduleList->entry(i);
                const std::optional<int> a = addressFromName(e.name);
                if (!a)
                    continue;
                addresses.push_back(*a);
                if (e.selected && !from)
                    from = a;
            }
            if (from) {
                if (const std::optional<int> to = mapMove(addresses, *from, move)) {
                    bool taken = false;
                    for (int i = 0; i < m_moduleList->count(); ++i) {
                        const bool pick = !taken && addressFromName(m_moduleList->entry(i).name) == to;
                        taken = taken || pick;
                        m_moduleList->setSelected(i, pick);
                    }
                }
            }
        }
    }
    PaintModuleMap(true);
}

namespace {

bool pwmCalibrationMode() { return pwmCalibrationWordGiven(); }

}  // namespace

void THVMainForm::fillModuleBox(QComboBox *box, access::CommandKind kind, const QString &current, bool sorted)
{
    box->blockSignals(true);
    box->clear();
    QStringList names;
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (e.family->kind == kind && e.object)
            names << e.name;
    }
    if (sorted)
        names.sort();
    box->addItems(names);
    box->blockSignals(false);
    box->setEditText(current);
    box->setCurrentIndex(box->findText(current));
}

void THVMainForm::openModule(int index, bool byClick)
{
    ModuleListPort &list = *m_moduleList;
    const ModuleEntryInfo e = list.entry(index);
    const access::ModuleFamily &f = *e.family;
    if (!e.object)
        return;
    if (byClick)
        LogOnTimer->stop();
    const WindowRoute route = f.window ? windowRoute(*f.window) : WindowRoute{};
    ModuleWindow *w = route.window;
    // A window refuses a module of another command class: it then opens for nothing.
    if (w && f.open != access::OpenMode::None && (byClick || f.opensOnEnter) && w->setModuleObject(e.object)) {
        const bool objectSet = f.open == access::OpenMode::ObjectSet || f.open == access::OpenMode::Object16;
        const bool userMode = objectSet && byClick && accessCodeMatches(kUserDefinitionCode, UserDefinitionMode);
        if (userMode) {
            // The user nominal-value dialog takes the module instead of the window.
            fillModuleBox(w->MBox, f.kind, w->MBox->currentText(), false);
            if (f.open == access::OpenMode::ObjectSet)
                list.readRelease(index);  // the dialog shows the device information
            userDefinition->SetModule(static_cast<THVMod24f *>(e.object));
            userDefinition->exec();
        } else {
            // Enter on the object-set window leaves its module box as it is.
            if (byClick || f.open != access::OpenMode::ObjectSet) {
                fillModuleBox(w->MBox, f.kind, e.name, true);
                w->updateModuleText();
            }
            if (route.setModuleList)
                route.setModuleList(GetCANComunicator());
            // Painted before the group statuses, the map and the first refresh read the bus.
            w->showPainted();
            if (byClick) {
                switch (f.open) {
                case access::OpenMode::Classic:
                    for (int g = 1; g <= 4; ++g)
                        w->ShowGroupStatus(g);
                    break;
                case access::OpenMode::ObjectSet:
                case access::OpenMode::Object16:
                    for (int g = 1; g <= 3; ++g)
                        w->ShowGroupStatus(g);
                    if (f.open == access::OpenMode::ObjectSet ? w->MBox->currentText().contains(QLatin1String("ZXT"))
                                                              : !pwmCalibrationMode())
                        w->ShowGroupStatus(4);
                    break;
                case access::OpenMode::Plain:
                case access::OpenMode::None: break;
                }
            }
        }
    }
    if (byClick)
        enableTimer(LogOnTimer);
}

void THVMainForm::showHint(bool show)
{
    ShowHint = show;
    if (show) {
        ModuleMap->setToolTip(Hint);
        QToolTip::showText(QCursor::pos(), Hint, ModuleMap);
    } else {
        ModuleMap->setToolTip(QString());
        QToolTip::hideText();
    }
}

void THVMainForm::FormMouseMove(int x, int y)
{
    if (!m_moduleList || m_moduleList->count() == 0)
        return;
    const std::optional<int> hit = mapHit(x, y);
    for (int i = 0; m_moduleList && i < m_moduleList->count(); ++i) {
        const ModuleEntryInfo e = m_moduleList->entry(i);
        if (!e.object)
            continue;
        if (hit && int(access::moduleAddress(e.idWord)) == *hit) {
            if (!e.highlighted && (e.object->watched() || !m_mapReads->mayRead())) {
                // A module given up on or waiting in its boot loader is not read for a hint, nor any inside a
                // pause of the pollers.
                showHint(false);
            } else if (!e.highlighted) {
                TCANComunicator *list = GetCANComunicator();
                if (list)
                    list->flag = 0;
                {
                    // The hint's reads are one pass: after an Abort the rest of them ask nothing.
                    const access::RequestPass pass;
                    Hint = readModuleHint(e.family->kind, e.object);
                }
                showHint(true);
                // A communication-error box inside the reads may have ended the list.
                if ((list = GetCANComunicator()))
                    list->flag = 1;
                repaint();
            }
            if (m_moduleList && i < m_moduleList->count())
                m_moduleList->setHighlighted(i, true);
            break;
        }
        if (e.highlighted)
            showHint(false);
        m_moduleList->setHighlighted(i, false);
    }
    PaintModuleMap(true);
}
