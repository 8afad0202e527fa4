// Entry point of ovradesk: creates every window once, in a fixed order, then runs the event loop.
#include "winmain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return WinMain(app);
}
