// Suppressions for ThreadSanitizer runs of programs that use QThread.
//
// QtCore is not built with the sanitizer, and its mutexes are futex-based: ThreadSanitizer does not
// see that QThread::wait() orders the finished thread's last signal of its private wait condition
// before the QThread is destroyed, and reports that hand-over as a race. Link this object into a
// test executable (target ovra_tsan_qt) to silence exactly that report.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n";
}
