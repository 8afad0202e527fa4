// Main window: the module map, its hints (the module's values when the mouse rests on it) and the
// highlighting of the module under the mouse.
#include "ovrahvm.h"
#include "modulehint.h"

#include "access/cancom.h"

#include <QToolTip>

using namespace hvcontrol;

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
            if (!e.highlighted) {
                TCANComunicator *list = GetCANComunicator();
                if (list)
                    list->flag = 0;
                Hint = readModuleHint(e.family->kind, e.object);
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
