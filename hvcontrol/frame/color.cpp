// "Colors" dialog.
#include "color.h"

#include "dialogbuttons.h"
#include "ui/colorscfg.h"

#include "platform/prompt/prompt.h"

#include <QGridLayout>
#include <QVBoxLayout>

// Gives each of nine columns a background colour and keeps the choice in a configuration file. A
// column's colour lives as a property on its check box, whose own background serves as the
// preview. FormCreate loads the stored colours, Apply puts the colour picked in ColorBox1 on the
// ticked boxes, and Save writes all nine, ticked or not. Until Save, changes exist only in the
// dialog.
TColorForm *ColorForm = nullptr;

namespace {

// A dynamic property, not declared by QCheckBox. Reading it before it is set gives 0, which is
// black, so the constructor sets it on each box as it is made.
constexpr char kColourProperty[] = "Color";
// Design colour of every column: the window background (a system colour).
constexpr int32_t kWindowColour = -16777211;

struct NamedColour {
    const char *name;
    int32_t value;  // 0x00BBGGRR
};
// Red is in the lowest byte: Sky Blue, 0xF0CAA6, has red A6, green CA and blue F0.
constexpr NamedColour kNamedColours[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080}, {"Green", 0x008000},   {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080}, {"Teal", 0x808000},    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},    {"Lime", 0x00FF00},    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},   {"White", 0xFFFFFF},
    {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6}, {"Cream", 0xF0FBFF}, {"Medium Gray", 0xA4A0A0},
};

}  // namespace

TColorForm::TColorForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ColorForm"));
    setWindowTitle(QStringLiteral("Colors"));
    ColorBox1 = new QComboBox(this);
    ColorBox1->setObjectName(QStringLiteral("ColorBox1"));
    for (const NamedColour &c : kNamedColours) {
        QPixmap swatch(12, 12);
        swatch.fill(hvcontrol::columnColour(c.value, Qt::white));
        ColorBox1->addItem(QIcon(swatch), QLatin1String(c.name), c.value);
    }
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *grid = new QGridLayout(Panel1);
    auto box = [&](const char *name, const char *caption, int row) {
        auto *b = new QCheckBox(QLatin1String(caption), Panel1);
        b->setObjectName(QLatin1String(name));
        // Without this the box would not paint its palette's window colour, and the preview would
        // not show.
        b->setAutoFillBackground(true);
        setColourOf(b, kWindowColour);
        grid->addWidget(b, row, 0);
        return b;
    };
    cbVset = box("cbVset", "Vset", 0);
    cbVmeas = box("cbVmeas", "Vmeas", 1);
    cbVnom = box("cbVnom", "Vnominal", 2);
    cbIset = box("cbIset", "Iset", 3);
    cbImeas = box("cbImeas", "Imeas", 4);
    cbItrip = box("cbItrip", "Itrip", 5);
    cbInom = box("cbInom", "Inominal", 6);
    cbGrad = box("cbGrad", "Ramp", 7);
    cbStat = box("cbStat", "Status", 8);
    QHBoxLayout *buttons = hvcontrol::buttonRow(this, Button1, QStringLiteral("&Apply"), Button2, QStringLiteral("&Save"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ColorBox1);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TColorForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TColorForm::Button2Click);
    // Has to come after the boxes exist, because it reaches them through boxes().
    FormCreate();
}

// The position in this array is the column's index in the colours read and written, so the order
// must match that of ColumnColours and the size must match kColumnCount.
std::array<QCheckBox *, 9> TColorForm::boxes() const
{
    return {cbVset, cbVmeas, cbVnom, cbIset, cbImeas, cbItrip, cbInom, cbGrad, cbStat};
}

int32_t TColorForm::colourOf(const QCheckBox *box) { return box->property(kColourProperty).toInt(); }

void TColorForm::setColourOf(QCheckBox *box, int32_t value)
{
    // The number is kept as given and only the palette gets what columnColour makes of it, so a
    // system colour such as kWindowColour is saved again as the same number.
    box->setProperty(kColourProperty, value);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, hvcontrol::columnColour(value, box->parentWidget()
                                                                        ? box->parentWidget()->palette().color(QPalette::Window)
                                                                        : QColor(Qt::lightGray)));
    box->setPalette(pal);
}

// With nothing selected this would give 0, black, which is why Button1Click checks the index
// first.
int32_t TColorForm::selectedColour() const { return ColorBox1->currentData().toInt(); }

void TColorForm::FormCreate()
{
    const hvcontrol::ColumnColours colours = hvcontrol::readColumnColours();
    const auto all = boxes();
    // A column with no stored colour keeps the window colour it got in the constructor.
    for (int i = 0; i < hvcontrol::kColumnCount; ++i)
        if (colours[i])
            setColourOf(all[i], *colours[i]);
}

void TColorForm::Button1Click()
{
    if (ColorBox1->currentIndex() < 0)
        return;
    for (QCheckBox *b : boxes())
        if (b->isChecked())
            setColourOf(b, selectedColour());
}

void TColorForm::Button2Click()
{
    std::array<int32_t, hvcontrol::kColumnCount> colours{};
    const auto all = boxes();
    for (int i = 0; i < hvcontrol::kColumnCount; ++i)
        colours[i] = colourOf(all[i]);
    QString error;
    // Success is silent and the dialog stays open; on failure the boxes keep their colours, so
    // Save can be tried again.
    if (!hvcontrol::writeColumnColours(colours, &error))
        platform::messageBox(QStringLiteral("The colours could not be saved to CFG/Colors.cfg (%1). The file has "
                                            "been left as it was.")
                                 .arg(error),
                             QStringLiteral("Colors"), platform::Ok, platform::PromptIcon::Error);
}
