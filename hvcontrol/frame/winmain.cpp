// Entry point of ovradesk: creates every window once, in a fixed order, then runs the event loop.
#include "winmain.h"

#include <QApplication>
#include <clocale>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The toolkit took the user's locale from the environment: numbers in files, frames and conversions
    // keep the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    return WinMain(app);
}
