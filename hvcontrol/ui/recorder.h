// Measurement recording of the module windows: the switch, the chosen file, the interval and counter, and
// the line a refresh pass assembles. A line is written whole and flushed; a failed open or write is
// reported once and ends the recording, so no pass is silently lost.
#pragma once

#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

namespace hvcontrol {

class MeasurementRecorder {
public:
    ~MeasurementRecorder();

    bool recording() const { return m_recording; }
    bool fileChosen() const { return m_file != nullptr; }
    QString fileName() const { return m_file ? m_file->fileName() : QString(); }

    // Switches recording on (clears nothing) or off (closes and forgets the file).
    void setRecording(bool on);
    // Opens path for appending (created if missing) after closing the file before it. A file that cannot
    // be opened is reported and leaves no file.
    bool chooseFile(const QString &path);
    // Closes the file (switch-off, program end).
    void closeFile();

    uint32_t intervalMs() const { return m_intervalMs; }
    void setIntervalMs(uint32_t ms)
    {
        m_intervalMs = ms;
        m_counter = 0;
    }
    uint32_t counter() const { return m_counter; }
    // One refresh tick: the counter goes up while the interval is not 0.
    void countTick()
    {
        if (m_intervalMs != 0)
            ++m_counter;
    }
    // Whether the pass that ends now writes its line: recording on, a file open, interval not 0 and the
    // counter at interval / timer interval or beyond.
    bool lineDue(int timerIntervalMs) const;

    // The line of the current pass: started at the pass's first row, one or more pieces per row.
    void startLine() { m_line.clear(); m_rows = 0; }
    void addRow(const QString &pieces)
    {
        m_line += pieces;
        ++m_rows;
    }
    int rowsInLine() const { return m_rows; }
    // Writes the line, the closing pieces and a line end in one piece and flushes it; the counter goes
    // back to 0. On failure the recording stops and the user is told.
    bool writeLine(const QString &tail);

private:
    void fail(const QString &what);

    bool m_recording = false;
    std::unique_ptr<QFile> m_file;
    uint32_t m_intervalMs = 1000;
    uint32_t m_counter = 0;
    QString m_line;
    int m_rows = 0;
};

}  // namespace hvcontrol
