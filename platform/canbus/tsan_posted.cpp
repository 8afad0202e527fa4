// Suppressions for ThreadSanitizer runs of programs whose worker threads (std::thread) hand calls to the
// GUI thread with QMetaObject::invokeMethod.
//
// The queued call's slot object is made on the worker and run and deleted on the GUI thread; QtCore orders
// the two through its posted-event list, guarded by a futex-based mutex that ThreadSanitizer does not see
// (QtCore is not built with it). When the GUI thread happens to be awake already, no other hand-over is
// visible either, and the slot object's hand-over is reported as a race. Exactly that is silenced: reports
// one of whose stacks passes through the posting or the posted call event.
// (tsan_qt.cpp silences every interceptor call from QtCore as well; these executables must not link it:
// that would also hide the event-loop wake-ups through which their remaining hand-overs are seen.)
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QMetaObject::invokeMethod\n"
           "race:onGuiThread\n"
           "race:QMetaCallEvent::~QMetaCallEvent\n";
}
