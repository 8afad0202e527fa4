// Suppressions for ThreadSanitizer runs of the firmware dialog's test. Its update worker meets the GUI
// thread two ways the race detector cannot see in an uninstrumented QtCore:
// - the queued call through which a box asked on the worker runs on the GUI thread: the call object is
//   made on the worker inside QMetaObject::invokeMethod and run and deleted on the GUI thread, ordered by
//   QtCore's posted-event list alone. Exactly that hand-over is silenced (one of a report's two stacks
//   makes the call object); the box's own hand-over of its answer (platform/prompt) and everything the
//   box does on the GUI thread stay checked. The call object is made inside Qt's inline template, which the
//   symbolizer may name without its class ("invokeMethod<...>" in qobjectdefs.h): the header names it then.
// - the interceptor calls (memory, locks) made from inside Qt's and GLib's own code, helper threads
//   included.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QMetaObject::invokeMethod\n"
           "race:QtCore/qobjectdefs.h\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
