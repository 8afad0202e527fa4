// CFG/Scr.cfg reader and writer.
#include "scrcfg.h"

#include "platform/support/atomicfile.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QEvent>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace hvcontrol {

int leadingInt(const QString &word)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d+)"));
    const auto m = re.match(word);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

bool readScreenPosition(int k, int &top, int &left)
{
    QFile file(platform::resolvePath(QDir::currentPath(), QStringLiteral("CFG/Scr.cfg")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = QString::fromLatin1(file.readAll()).split(blanks, Qt::SkipEmptyParts);
    const int first = 2 * (k - 1);
    top = first < words.size() ? leadingInt(words[first]) : 0;
    left = first + 1 < words.size() ? leadingInt(words[first + 1]) : 0;
    return true;
}

QPoint screenPosition(int k, int designedTop, int designedLeft)
{
    int top = designedTop, left = designedLeft;
    if (k <= 0 || !readScreenPosition(k, top, left))
        return QPoint(designedLeft, designedTop);
    return QPoint(left, top);
}

namespace {

class OnScreenKeeper : public QObject {
public:
    explicit OnScreenKeeper(QWidget *window) : QObject(window), m_window(window) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the program's own show places the window: a spontaneous one is the window manager's (a
        // restore after the window was minimised), which leaves the window where the user had it.
        if (watched == m_window && event->type() == QEvent::Show && !event->spontaneous()) {
            // Before the window is mapped its frame is a guess; a window manager tells the real one once
            // it has framed the window, and the placement is checked once more then.
            m_framePending = true;
            if (QWindow *handle = m_window->windowHandle(); handle && handle != m_handle) {
                m_handle = handle;
                handle->installEventFilter(this);
            }
            place(m_window->pos(), guessedFrame());
        } else if (m_framePending && ((watched == m_handle && event->type() == QEvent::Expose) ||
                                      (watched == m_window && event->type() == QEvent::Move))) {
            if (m_handle && m_handle->isExposed() && !m_handle->frameMargins().isNull()) {
                m_framePending = false;
                const QRect frame = m_window->frameGeometry();
                place(frame.topLeft(), frame.size());
            }
        } else if (watched == m_window && event->type() == QEvent::Hide) {
            m_framePending = false;
        }
        return false;
    }

private:
    // The style's title bar stands in for the frame until the window manager's is known.
    QSize guessedFrame() const
    {
        QMargins margins = m_window->windowHandle() ? m_window->windowHandle()->frameMargins() : QMargins();
        if (margins.isNull())
            margins.setTop(m_window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, m_window));
        return m_window->size().grownBy(margins);
    }
    // Moves the window so that a frame of that size at topLeft lies within the available area of the
    // screen nearest to it. A maximised or full-screen window is the window manager's to place.
    void place(QPoint topLeft, QSize frame)
    {
        if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            return;
        const QRect area = platform::nearestAvailableArea(QRect(topLeft, frame));
        if (area.isEmpty())
            return;
        const QPoint to = clampedToArea(topLeft, frame, area);
        if (to != topLeft)
            m_window->move(to);
    }
    QWidget *m_window;
    QWindow *m_handle = nullptr;
    bool m_framePending = false;
};

}  // namespace

void keepOnScreen(QWidget *window)
{
    if (window)
        window->installEventFilter(new OnScreenKeeper(window));
}

QString writeScreenPositions(const std::array<std::pair<int, int>, kScreenWindowCount> &topLeft)
{
    const QString path = platform::resolvePathForWrite(QDir::currentPath(), QStringLiteral("CFG/Scr.cfg"));
    QByteArray text;
    for (const auto &[top, left] : topLeft)
        text += QByteArray::number(top) + '\n' + QByteArray::number(left) + '\n';
    const QString error = platform::writeFileAtomically(path, text);
    return error.isEmpty() ? error : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error);
}

}  // namespace hvcontrol
