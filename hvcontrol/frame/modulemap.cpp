// Module map: geometry, status rules, colours and the drawing widget.
#include "modulemap.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace hvcontrol {

namespace {
constexpr int kColumnWidth = 70;
constexpr int kBankHeight = 30;
constexpr int kFirstColumnX = 100;
constexpr int kFirstBankY = 40;
}  // namespace

// Red sits in the lowest byte and blue in the third, so 0x0000FF is pure red.
QColor colourFromValue(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Eight addresses make one bank: address 13 is column 5 of bank 1, at x 450 and y 70.
int mapColumnX(int address) { return kFirstColumnX + kColumnWidth * (address % 8); }
int mapBankY(int address) { return kFirstBankY + kBankHeight * (address / 8); }

std::optional<int> mapHit(int x, int y)
{
    for (int a = 0; a < 64; ++a) {
        const int c = a % 8, b = a / 8;
        // The bounds are exclusive and cover just part of a cell: address 13 is hit for x 451 to
        // 489 and y 75 to 84. The numbers repeat the layout constants above and must change
        // together with them.
        if (c * 70 + 100 < x && x < c * 70 + 140 && b * 30 + 44 < y && y < b * 30 + 55)
            return a;
    }
    return std::nullopt;
}

uint32_t fullMapColour(bool good, bool selected, bool statusReadsEnabled)
{
    // A selection shows only while status reads are enabled; otherwise the module keeps the
    // colours of an unselected one.
    if (selected && statusReadsEnabled)
        return good ? kMapBlue : kMapRed;
    return good ? kMapGreen : kMapYellow;
}

uint32_t cachedMapColour(bool good, bool selectedOrHighlighted)
{
    // Selection hides the status here: good and bad modules both turn maroon.
    if (selectedOrHighlighted)
        return kMapMaroon;
    return good ? kMapGreen : kMapYellow;
}

std::optional<int> addressFromName(const QString &name)
{
    bool ok = false;
    // Skips the four-character prefix: "BXJ 07" gives 7. The range is not checked here.
    const int a = name.mid(4).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return a;
}

// Finds the nearest listed address in the given direction; the list needs no order, and nothing is
// returned when no address lies that way.
std::optional<int> mapMove(const std::vector<int> &addresses, int from, MapMove move)
{
    std::optional<int> best;
    for (int a : addresses) {
        switch (move) {
        case MapMove::Left:
            // Goes by address alone, so Left from 8 can reach 7 at the end of the bank above.
            if (a < from && (!best || a > *best))
                best = a;
            break;
        case MapMove::Right:
            if (a > from && (!best || a < *best))
                best = a;
            break;
        case MapMove::Up:
            // At least one bank up, but not necessarily in the same column: from 13 with 2, 4 and
            // 6 listed, the limit is 5 and the move goes to 4.
            if (a <= from - 8 && (!best || a > *best))
                best = a;
            break;
        case MapMove::Down:
            if (a >= from + 8 && (!best || a < *best))
                best = a;
            break;
        }
    }
    return best;
}

ModuleMapWidget::ModuleMapWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ModuleMap"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);  // module hints follow the pointer without a button held
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    setPalette(pal);
    // Holds the whole grid: the last column spans x 590 to 660 and the last bank starts at y 250.
    setMinimumSize(708, 270);
    for (int bank = 0; bank < 8; ++bank) {
        auto *label = new QLabel(QStringLiteral("Bank %1").arg(bank), this);
        label->setObjectName(QStringLiteral("BLabel%1").arg(bank + 1));
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, Qt::yellow);
        label->setPalette(lp);
        label->move(16, kFirstBankY + kBankHeight * bank);
        BLabel[bank] = label;
    }
}

// Replaces the whole set of cells; update() only schedules the repaint, so several calls in a row
// may be drawn once.
void ModuleMapWidget::setCells(std::vector<MapCell> cells)
{
    m_cells = std::move(cells);
    update();
}

void ModuleMapWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    for (const MapCell &cell : m_cells) {
        p.setPen(colourFromValue(cell.colour));
        // Text wider than the column is clipped to this rectangle and does not run into the next
        // module's name.
        p.drawText(QRect(mapColumnX(cell.address), mapBankY(cell.address), kColumnWidth, fm.height()),
                   Qt::AlignLeft | Qt::AlignTop, cell.name);
    }
}

void ModuleMapWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Widget coordinates, the same system that mapHit expects.
    const QPoint pos = event->position().toPoint();
    emit mouseMoved(pos.x(), pos.y());
}

void ModuleMapWidget::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    const QPoint pos = event->position().toPoint();
    emit mousePressed(pos.x(), pos.y(), event->button());
}

// QWidget's handler is not called, so a key that gets here is not passed on to the parent.
void ModuleMapWidget::keyPressEvent(QKeyEvent *event) { emit keyPressed(event->key()); }

}  // namespace hvcontrol
