// CFG/Colors.cfg reader and writer.
#include "ui/colorscfg.h"

#include "ui/scrcfg.h"

#include "platform/support/paths.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QSaveFile>

namespace hvcontrol {

// Translates between the colour file's text and an array indexed by column. Reader and writer both
// walk kColumnNames, so its order is the file format and must match the ColourColumn values.
// Reading can leave colours unset, whereas writing needs a value for each column.
const std::array<const char *, kColumnCount> kColumnNames = {"Vset", "Vmeas",    "Vnominal", "Iset",  "Imeas",
                                                             "Itrip", "Inominal", "Ramp",     "Status"};

ColumnColours parseColumnColours(const QByteArray &text)
{
    ColumnColours colours{};
    const QList<QByteArray> tokens = text.simplified().split(' ');
    qsizetype next = 0;
    auto token = [&]() -> QByteArray { return next < tokens.size() ? tokens[next++] : QByteArray(); };
    for (int i = 0; i < kColumnCount; ++i) {
        // A mismatch uses up one token only: with "Foo 7" in second place, Vmeas meets Foo and
        // Vnominal meets 7, so both stay unset.
        if (token() != kColumnNames[i])
            continue;
        colours[i] = static_cast<int32_t>(leadingInt(QString::fromLatin1(token())));
    }
    return colours;
}

ColumnColours readColumnColours(bool *opened)
{
    QFile file(platform::resolvePath(QDir::currentPath(), QStringLiteral("CFG/Colors.cfg")));
    const bool open = file.open(QIODevice::ReadOnly);
    if (opened)
        *opened = open;
    if (!open)
        return {};
    return parseColumnColours(file.read(64 * 1024));
}

bool writeColumnColours(const std::array<int32_t, kColumnCount> &colours, QString *error)
{
    QSaveFile file(platform::resolvePathForWrite(QDir::currentPath(), QStringLiteral("CFG/Colors.cfg")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QByteArray text;
        for (int i = 0; i < kColumnCount; ++i)
            text += QByteArray(kColumnNames[i]) + '\t' + QByteArray::number(colours[i]) + '\n';
        file.write(text);
        // The old file is replaced only by commit(); a failed open or commit falls through to the
        // shared error path.
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

QColor columnColour(int32_t value, const QColor &systemFallback)
{
    if (value < 0)
        return systemFallback;
    // Red sits in the low byte: 33023 is 0x80FF, giving red 255, green 128, blue 0.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

}  // namespace hvcontrol
