// Creation of the program's windows (one instance each, in a fixed order) and the event loop around them.
#pragma once

#include <QApplication>
#include <QWidget>
#include <vector>

namespace hvcontrol {

// Creates the 43 forms in order into their globals; returns them in creation order (the caller owns them).
// The first is the main window.
std::vector<QWidget *> createForms();
// Deletes the forms in reverse order and clears the globals.
void destroyForms(std::vector<QWidget *> &forms);
// SIGTERM and SIGINT end the program through the main window's normal teardown, without questions.
void installTermination();
// With OVRA_TEST_REPORT_MODULES_MS set (tests only): that long after the start, once the start-up is over,
// prints "module: <name>" per logged-on module to stdout and ends as on a termination signal.
void scheduleModuleReport();

}  // namespace hvcontrol

// Sets up the application, creates the forms, runs the event loop until the main window closes.
int WinMain(QApplication &app);
