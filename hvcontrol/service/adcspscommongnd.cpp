// ADC sample-rate dialog.
#include "adcspscommongnd.h"

#include "ui/formparts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <thread>

// Lets the user choose an ADC sample rate for one module from a fixed list of four. Every showing
// drops the previous choice and looks up the module's present filter value in the list. OK writes
// the selected rate back and closes, while Cancel and reject() close without writing.
TADCSPS *ADCSPS = nullptr;

using namespace hvcontrol;

namespace {
// Samples per second the modules offer, in list order.
const QStringList kRates{QStringLiteral("500"), QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("50")};
// Shown while no list item is selected. It equals none of the rates, so it can never pass the text
// check in Button1Click.
const QString kNoRateText = QStringLiteral("CB_ADC_SPS");
}  // namespace

TADCSPS::TADCSPS(QWidget *parent)
    : ServiceDialogOf<THVMod24f>(QStringLiteral("ADCSPS"), QStringLiteral("ADC samples pes scond"), 0, parent),
      Provides<AdcRatePort>(this)
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    CB_ADC_SPS = new QComboBox(this);
    CB_ADC_SPS->setObjectName(QStringLiteral("CB_ADC_SPS"));
    CB_ADC_SPS->setEditable(true);
    CB_ADC_SPS->setInsertPolicy(QComboBox::NoInsert);
    CB_ADC_SPS->addItems(kRates);
    CB_ADC_SPS->setCurrentIndex(-1);
    CB_ADC_SPS->setEditText(kNoRateText);
    form->addRow(QStringLiteral("SPS"), CB_ADC_SPS);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    Button1 = namedButton(this, "Button1", QStringLiteral("&OK"));
    Button2 = namedButton(this, "Button2", QStringLiteral("&Cancel"));
    for (QPushButton *b : {Button1, Button2})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TADCSPS::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TADCSPS::Button2Click);
}

void TADCSPS::showEvent(QShowEvent *event)
{
    ServiceDialogOf<THVMod24f>::showEvent(event);
    FormActivate();
}

void TADCSPS::FormActivate()
{
    // Whatever was selected for the module shown before must not be written to this one.
    CB_ADC_SPS->setCurrentIndex(-1);
    // Set after the index, because changing the index of an editable combo box also rewrites its
    // edit field.
    CB_ADC_SPS->setEditText(kNoRateText);
    THVMod24f *module = GetModule();
    if (!module)
        return;
    // The rate is matched by its decimal text: 60 gives index 2, while 25 gives -1 and leaves the
    // placeholder standing.
    const int index = int(kRates.indexOf(QString::number(module->GetFilter())));
    if (index >= 0)
        CB_ADC_SPS->setCurrentIndex(index);
}

void TADCSPS::Button1Click()
{
    // Only a rate of the list counts; text typed into the edit field is not used.
    const int index = CB_ADC_SPS->currentIndex();
    THVMod24f *module = GetModule();
    // An editable combo box can keep its index while other text is typed: with "100" selected and
    // "70" typed over it, the index may still be 1, but the texts differ and nothing is written.
    if (module && index >= 0 && index < kRates.size() && CB_ADC_SPS->currentText() == kRates[index]) {
        module->SetFilter(uint16_t(kRates[index].toUInt()));
        // Blocks the GUI thread, and only after a write; without a valid selection the dialog
        // closes at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done(1);
}

// The result is 2, not QDialog::Rejected (0), so a caller has to compare with 2 to recognise a
// cancel.
void TADCSPS::Button2Click() { done(2); }
