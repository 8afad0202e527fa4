// Network settings, firmware update, scope and trace entries of the main window. Plain placeholders
// until those views are part of the program (the firmware update has its own unit).
#include "commandhooks.h"
#include "firmwareupdate.h"
#include "mainwindow.h"

#include <QPointer>

namespace xakvo::hooks {

QWidget *createNetworkSettings(MainWindow &window)
{
    return makePlaceholder(&window, "Network Settings", "NetworkSettings");
}

QWidget *createFirmwareUpdate(MainWindow &window)
{
    return new FirmwareUpdate(window);
}

namespace {
QPointer<QWidget> g_scope;
QPointer<QWidget> g_trace;
}  // namespace

void scope(MainWindow &window)
{
    if (!g_scope)
        g_scope = makePlaceholder(&window, "KEB Signals", "ScopeView");
    g_scope->show();
    g_scope->raise();
}

void scopeSample(MainWindow &)
{
}

void trace(MainWindow &window)
{
    if (!g_trace)
        g_trace = makePlaceholder(&window, "GUFKA Trace", "TraceView");
    g_trace->show();
    g_trace->raise();
}

}  // namespace xakvo::hooks
