// xakvo: operates a low-voltage supply controller behind a USB-to-serial bridge.
#include "appstate.h"
#include "startup.h"
#include "termination.h"

#include <QApplication>
#include <clocale>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Numbers on screen, in files and on the wire are written with a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    lvsupply::setBeep([] { QApplication::beep(); });
    xakvo::installTerminationHandler();
    // A signal during the start-up ends the program before its event loop runs.
    return xakvo::runProgram(xakvo::joinArguments(argc, argv));
}
