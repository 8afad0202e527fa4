// Measurement recording of the module windows.
#include "recorder.h"

#include "platform/prompt/prompt.h"
#include "ui/logging.h"

namespace hvcontrol {

// Holds the record file and decides when a line goes into it. Ticks raise a counter, lineDue
// compares it with the interval, and writeLine appends the assembled line and restarts the count.
// A failed write closes the file and switches recording off.
MeasurementRecorder::~MeasurementRecorder() { closeFile(); }

void MeasurementRecorder::setRecording(bool on)
{
    if (!on)
        closeFile();
    m_recording = on;
}

void MeasurementRecorder::closeFile()
{
    if (!m_file)
        return;
    m_file->close();
    m_file.reset();
}

bool MeasurementRecorder::chooseFile(const QString &path)
{
    closeFile();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        platform::messageBox(QStringLiteral("The record file %1 cannot be opened: %2").arg(path, file->errorString()),
                             QStringLiteral("Recording"), platform::Ok, platform::PromptIcon::Error);
        return false;
    }
    m_file = std::move(file);
    return true;
}

bool MeasurementRecorder::lineDue(int timerIntervalMs) const
{
    if (!m_recording || !m_file || m_intervalMs == 0 || timerIntervalMs <= 0)
        return false;
    // Interval 1000 with a 125 ms timer gives 8, so the line is due from the eighth tick on. An
    // interval shorter than the timer's gives 0 and is due at once.
    return m_intervalMs / uint32_t(timerIntervalMs) <= m_counter;
}

bool MeasurementRecorder::writeLine(const QString &tail)
{
    m_counter = 0;
    if (!m_file)
        return false;
    const QByteArray bytes = (m_line + tail + QLatin1Char('\n')).toLocal8Bit();
    if (m_file->write(bytes) != bytes.size() || !m_file->flush()) {
        fail(m_file->errorString());
        return false;
    }
    return true;
}

void MeasurementRecorder::fail(const QString &what)
{
    // The name is fetched first, since it is empty once the file is closed. Recording is off
    // before the box opens, because ticks can arrive while it is shown.
    const QString name = fileName();
    qCWarning(lcWindows) << "record file" << name << "failed:" << what;
    closeFile();
    m_recording = false;
    platform::messageBox(QStringLiteral("Writing the record file %1 failed: %2. Recording has stopped.").arg(name, what),
                         QStringLiteral("Recording"), platform::Ok, platform::PromptIcon::Error);
}

}  // namespace hvcontrol
