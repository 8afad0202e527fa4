// CFG/Scr.cfg reader and writer.
#include "scrcfg.h"

#include "platform/support/atomicfile.h"
#include "platform/support/paths.h"

#include <QDir>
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
    const QStringList words = QString::fromLatin1(file.readAll())
                                  .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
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
