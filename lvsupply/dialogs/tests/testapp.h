// One QApplication per test executable (GoogleTest's main creates none).
#pragma once

#include <QApplication>

inline QApplication &testApp()
{
    static int argc = 1;
    static char name[] = "xakvo-test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        auto *a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}
