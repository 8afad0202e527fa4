// Suppressions for ThreadSanitizer runs of the firmware dialog's test. Its update worker meets the GUI
// thread both ways the race detector cannot see in an uninstrumented QtCore: the ends of Qt's own
// helper threads and their posted events (what ovra_tsan_qt silences), and the queued call through
// which a box asked on the worker runs on the GUI thread (what ovra_tsan_posted silences, and the Qt
// boxes' own blocking hand-over, named by their file: its inlined frames carry no class name). The two
// objects cannot be linked together, each defining the one suppression list: this is their union.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QMetaObject::invokeMethod\n"
           "race:onGuiThread\n"
           "race:QMetaCallEvent::~QMetaCallEvent\n"
           "race:platform/prompt/prompt.cpp\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
