// Module map of the main window: 8 banks of 8 addresses. The refresh step decides each module's colour
// by its family's colour rule (access/families.h) and may read the bus; the widget only draws what the last refresh left, so painting never talks to
// the bus.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;

namespace hvcontrol {

// Colour values as the program stores them: 0x00BBGGRR.
constexpr uint32_t kMapBlue = 0xFF0000;
constexpr uint32_t kMapRed = 0x0000FF;
constexpr uint32_t kMapGreen = 0x008000;
constexpr uint32_t kMapYellow = 0x00FFFF;
constexpr uint32_t kMapMaroon = 0x000080;
QColor colourFromValue(uint32_t bgr);

// Map geometry.
int mapColumnX(int address);  // text origin x of an address
int mapBankY(int address);    // text origin y of an address
// Address under a point, by the strict hit rectangle of each cell; nothing between cells.
std::optional<int> mapHit(int x, int y);

// Colour of the full refresh: selected modules show blue/red once status reads are enabled.
uint32_t fullMapColour(bool good, bool selected, bool statusReadsEnabled);
// Colour of the cached refresh: selected or highlighted modules are maroon.
uint32_t cachedMapColour(bool good, bool selectedOrHighlighted);

// Address of a display name: the digits after the four-character prefix; nothing when there are none.
std::optional<int> addressFromName(const QString &name);

// Arrow-key move on the map: from address a, the address to select among `addresses`, or nothing.
enum class MapMove { Left, Right, Up, Down };
std::optional<int> mapMove(const std::vector<int> &addresses, int from, MapMove move);

// One drawn module.
struct MapCell {
    QString name;
    int address = 0;
    uint32_t colour = kMapGreen;
};

// The map area of the main window.
class ModuleMapWidget : public QWidget {
    Q_OBJECT
public:
    explicit ModuleMapWidget(QWidget *parent = nullptr);

    // Replaces what is drawn and schedules a repaint.
    void setCells(std::vector<MapCell> cells);
    const std::vector<MapCell> &cells() const { return m_cells; }

    QLabel *BLabel[8];

signals:
    void mousePressed(int x, int y, Qt::MouseButton button);
    void keyPressed(int key);
    void mouseMoved(int x, int y);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::vector<MapCell> m_cells;
};

}  // namespace hvcontrol
