// Suppressions for ThreadSanitizer runs of programs that use QThread.
//
// QtCore is not built with the sanitizer, and its mutexes are futex-based: ThreadSanitizer does not
// see that QThread::wait() orders the finished thread's last signal of its private wait condition
// before the QThread is destroyed, and reports that hand-over as a race. Link this object into a
// test executable (target ovra_tsan_qt) to silence exactly that report.
// The same holds for the posted-event queue: QCoreApplication::postEvent() from a worker (queued calls)
// and the GUI thread's own posts are ordered by QtCore's internal futex mutex, so the list's memory
// moves inside QtCore are reported as races; only accesses made from QtCore itself are silenced. QtGui
// runs helper threads of its own when a window is first shown (offscreen platform), with the same blind spot,
// and so does GLib under QtCore's event dispatcher (its sources are freed on one thread, made on another).
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
