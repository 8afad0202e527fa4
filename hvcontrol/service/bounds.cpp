// Bounds chooser.
#include "bounds.h"

#include "ui/formparts.h"
#include "ui/modulewindow.h"

#include <QHBoxLayout>
#include <QPushButton>

// Offers two buttons that pass a voltage or current bounds command on to the module window serving
// a device class. The window is looked up at each click, so the class has to be set before that.
// The dialog closes as accepted whether or not a command was run.
TBoundForm *BoundForm = nullptr;

using namespace hvcontrol;

TBoundForm::TBoundForm(QWidget *parent)
    : ServiceDialog(QStringLiteral("BoundForm"), QStringLiteral("Bounds for voltage or curent"), 0, parent),
      Provides<BoundsChooserPort>(this)
{
    auto *layout = new QHBoxLayout(this);
    Button2 = namedButton(this, "Button2", QStringLiteral("&V bounds"));
    Button1 = namedButton(this, "Button1", QStringLiteral("&I bounds"));
    layout->addWidget(Button2);
    layout->addWidget(Button1);
    connect(Button2, &QPushButton::clicked, this, &TBoundForm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TBoundForm::Button1Click);
}

BoundCommands *TBoundForm::commands() const
{
    // Only the object-set windows have bound commands: classes 20 and 25 of the VME window, 21 of the
    // 16-channel window. The other object-set classes (23, 24) have none.
    std::optional<access::ModuleWindowId> id;
    if (m_deviceClass == 20 || m_deviceClass == 25)
        id = access::ModuleWindowId::HV690xxx;
    else if (m_deviceClass == 21)
        id = access::ModuleWindowId::HV638xxxf;
    // A dynamic_cast of null gives null, so a form that does not exist, a window without bound
    // commands and an unlisted class such as 23 all end in the same null result for the click
    // handlers.
    return id ? dynamic_cast<BoundCommands *>(moduleWindow(*id)) : nullptr;
}

void TBoundForm::Button2Click()
{
    if (BoundCommands *c = commands())
        c->Vbounds2Click();
    accept();
}

void TBoundForm::Button1Click()
{
    if (BoundCommands *c = commands())
        c->Ibounds2Click();
    accept();
}
