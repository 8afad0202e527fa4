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
        if (watched == m_window && event->type() == QEvent::Show)
            place();
        return false;
    }

private:
    void place()
    {
        QScreen *screen = QGuiApplication::screenAt(m_window->pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        // The frame is known once the window was mapped; before that the style's title bar stands in.
        QMargins margins = m_window->windowHandle() ? m_window->windowHandle()->frameMargins() : QMargins();
        if (margins.isNull())
            margins.setTop(m_window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, m_window));
        const QSize frame = m_window->size().grownBy(margins);
        const QPoint to = clampedToArea(m_window->pos(), frame, screen->availableGeometry());
        if (to != m_window->pos())
            m_window->move(to);
    }
    QWidget *m_window;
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
