// CFG/Scr.cfg reader and writer.
#include "scrcfg.h"

#include "platform/support/atomicfile.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>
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

QPoint clampedToArea(QPoint topLeft, QSize frame, const QRect &area)
{
    // Right and bottom first, then left and top, so that a window larger than the area keeps its title bar
    // and its left edge on the screen.
    int x = std::min(topLeft.x(), area.x() + area.width() - frame.width());
    int y = std::min(topLeft.y(), area.y() + area.height() - frame.height());
    x = std::max(x, area.x());
    y = std::max(y, area.y());
    return QPoint(x, y);
}

namespace {

class OnScreenKeeper : public QObject {
public:
    explicit OnScreenKeeper(QWidget *window) : QObject(window), m_window(window) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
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
    // Moves the window so that a frame of that size at topLeft lies within its screen's available area.
    void place(QPoint topLeft, QSize frame)
    {
        QScreen *screen = QGuiApplication::screenAt(topLeft);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QPoint to = clampedToArea(topLeft, frame, screen->availableGeometry());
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
