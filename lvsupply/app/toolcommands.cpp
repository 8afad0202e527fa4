// Network settings, firmware update, scope and trace entries of the main window.
#include "commandhooks.h"
#include "firmwareupdate.h"
#include "mainwindow.h"

#include "appstate.h"
#include "scopeview.h"
#include "setuptcpip.h"
#include "traceview.h"

#include <QPointer>

namespace xakvo::hooks {

QWidget *createNetworkSettings(MainWindow &window)
{
    return new lvsupply::NetworkSettingsDialog(&window);
}

QWidget *createFirmwareUpdate(MainWindow &window)
{
    return new FirmwareUpdate(window);
}

namespace {
// The views live as children of the main window: made on first use, kept for its lifetime.
template <typename View>
View &view(MainWindow &window, const char *name)
{
    if (auto *v = window.findChild<View *>(name, Qt::FindDirectChildrenOnly))
        return *v;
    return *new View(&window);
}
}  // namespace

void scope(MainWindow &window)
{
    view<lvsupply::ScopeView>(window, "ScopeViewState").command();
}

void scopeSample(MainWindow &window)
{
    if (auto *v = window.findChild<lvsupply::ScopeView *>("ScopeViewState", Qt::FindDirectChildrenOnly))
        v->sample(selectedChannel);
}

void trace(MainWindow &window)
{
    view<lvsupply::TraceView>(window, "TraceViewState").command(selectedChannel);
}

}  // namespace xakvo::hooks
