// Recording of the classic windows: the line each full refresh pass writes, the record file and the
// record interval.
#include "classicwindow.h"

#include <QDir>
#include <QLocale>

namespace hvcontrol {

void ClassicModuleWindow::writeRecordLine()
{
    ClassicAdapter *a = adapter();
    const ClassicAdapter::Reading t = a->temperature();
    // Four significant digits, two decimals, the user's separator. The rounding goes through text that
    // this program writes and reads in the C locale, whatever the user's numbers look like.
    const double celsius = t.raw * 0.1;
    const double rounded = celsius == 0 ? 0 : QString::number(celsius, 'g', 4).toDouble();
    const QString temperature = QLocale().toString(rounded, 'f', 2);
    m_recorder.writeLine(temperature + QLatin1Char(';') + t.time + QLatin1Char(';'));
}

void ClassicModuleWindow::toggleRecording()
{
    const bool on = !m_recorder.recording();
    m_recorder.setRecording(on);
    showToolButton(toolButton("ToolButton16"), on);
}

void ClassicModuleWindow::chooseRecordFile()
{
    platform::FileRequest request;
    request.mode = platform::FileMode::Save;
    request.directory = QDir::current().filePath(QStringLiteral("Data"));
    request.filter = QStringLiteral("Data (*.txt)");
    request.defaultName = QStringLiteral("*.txt");
    const std::optional<QString> path = platform::prompt().file(request);
    if (!path)
        return;
    m_recorder.chooseFile(*path);
}

std::optional<uint32_t> askRecordInterval(uint32_t currentMs)
{
    const std::optional<QString> answer =
        platform::prompt().input({QStringLiteral("interval time [s]"), QStringLiteral("input a new value of record time"),
                                  QString::number(currentMs / 1000)});
    if (!answer)
        return std::nullopt;
    // Seconds that fit the millisecond interval; checked before anything is narrowed.
    const Conversion c = parseInteger(*answer, 0, std::numeric_limits<uint32_t>::max() / 1000);
    if (!c.ok()) {
        showConversionError(c);
        return std::nullopt;
    }
    return uint32_t(*c.value) * 1000u;
}

void ClassicModuleWindow::recordTimeDialog()
{
    if (const std::optional<uint32_t> ms = askRecordInterval(m_recorder.intervalMs()))
        m_recorder.setIntervalMs(*ms);
}

}  // namespace hvcontrol
