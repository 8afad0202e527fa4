// Status words, device information and service access of the classic windows: the four words and their
// reset, the device-information box and the controls the access codes open.
#include "classicwindow.h"

#include "ui/cmdline.h"
#include "ui/formparts.h"
#include "ui/statusword.h"

#include "access/probe.h"
#include "platform/prompt/prompt.h"

namespace hvcontrol {

// The base class runs first for each number. After that the label is filled only if the word is
// shown for this module, and a read that gives no value leaves the label and the remembered word
// as they were.
void ClassicModuleWindow::ShowGroupStatus(int n)
{
    ModuleWindow::ShowGroupStatus(n);
    if (!statusWordShown(n))
        return;
    if (const std::optional<uint16_t> w = adapter()->statusWord(n))
        setStatusWordValue(n, *w);
}

// True only for words 1 to 4 that have a value label, while a module is present, its device
// information is valid and its release reaches the family's minimum for that word. Callers rely on
// it for the index range and for a non-null adapter().
bool ClassicModuleWindow::statusWordShown(int n)
{
    ClassicAdapter *a = adapter();
    if (!a || n < 1 || n > 4 || !ErrValue[size_t(n - 1)])
        return false;
    const access::HVDeviceInfo info = a->deviceInfo();
    if (info.state != access::kStateValid)
        return false;
    const double release = access::releaseNumber(QString::fromLatin1(info.release));
    return release >= m_family.statusWords[size_t(n - 1)].minRelease;
}

void ClassicModuleWindow::setStatusWordValue(int n, uint16_t word)
{
    // The remembered word must change together with the label: readAwaitedStatusWords stops
    // rereading a word once the awaited channel's bit is set here.
    m_shownStatusWords[size_t(n - 1)] = word;
    ErrValue[size_t(n - 1)]->setText(statusWordCaption(word));
    ErrValue[size_t(n - 1)]->setToolTip(statusWordHint(word));
}

unsigned ClassicModuleWindow::statusMaskChannels(int n)
{
    // A positive count in the family's table wins; zero or less means the module's own channel
    // count.
    const int fixed = m_family.statusWords[size_t(n - 1)].maskChannels;
    return unsigned(fixed > 0 ? fixed : traits().channelCount);
}

void ClassicModuleWindow::statusWordButton(int n)
{
    ClassicAdapter *a = adapter();
    const ClassicStatusWord &def = m_family.statusWords[size_t(n - 1)];
    if (!def.valueLabel)
        return;  // the family has no such word
    // The quick path asks nothing. It resets exactly the bits it has just read, so a bit that
    // appears after the read is not in the mask, and the label then shows the word as read before
    // the reset.
    if (def.quickReset && quickStatusWordGiven()) {
        StatusLabel1->clear();
        const std::optional<uint16_t> w = a->statusWord(n);
        if (!w)
            return;
        a->resetStatusWord(n, *w);
        setStatusWordValue(n, *w);
        return;
    }
    const unsigned answer = platform::messageBox(QStringLiteral("Make a write access?"), QString::fromUtf8(def.boxCaption),
                                                 platform::Yes | platform::No | platform::Cancel,
                                                 platform::PromptIcon::Question);
    // No means read only: the word is shown again and nothing is reset. Cancel leaves everything
    // untouched.
    if (answer == platform::No) {
        ShowGroupStatus(n);
        return;
    }
    if (answer != platform::Yes)
        return;
    const unsigned channels = statusMaskChannels(n);
    StatusLabel1->clear();
    const std::optional<uint16_t> mask = askGroupStatusMask(QString::fromUtf8(def.maskCaption), channels);
    // The module can go while the boxes are open, so the adapter is asked for again instead of
    // using the pointer taken before them.
    if (!mask || !adapter())
        return;
    adapter()->resetStatusWord(n, *mask);
    setTextColour(StatusLabel1, Qt::black);
    StatusLabel1->clear();
}

void ClassicModuleWindow::deviceInformation()
{
    ClassicAdapter *a = adapter();
    const access::HVDeviceInfo info = a->deviceInfo();
    // Only the families that ask the extended request send it: a module that does not know it would cost
    // a time-out per click.
    bool extendedAnswered = false;
    if (m_family.extendedDeviceInfo) {
        access::CDeviceInfo extended;
        extended.SetIdentifier(a->identifier());
        extendedAnswered = extended.Read().state == 0xC0;
    }
    // Only the tag depends on the extended answer; the number behind it is the module address in
    // both cases.
    const QString tag = extendedAnswered ? QStringLiteral("    ZXT: ") : QStringLiteral("    ZXR: ");
    const QString text = QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                         QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                         QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                         tag + QString::number(a->address());
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}

void ClassicModuleWindow::passwordEntry()
{
    if (enterServiceAccess(m_access, m_family.passwordCancelKeeps))
        accessChanged();
}

void ClassicModuleWindow::accessChanged()
{
    // The Flash entry is found by the command number that buildClassicMenus stores in each action.
    // Menu entries are only enabled or disabled here, while showToolButton also hides the buttons.
    for (QAction *act : m_actions)
        if (act->property("cmd").toInt() == int(ClassicCmd::Flash))
            act->setEnabled(m_access.firmware);
    showToolButton(toolButton("ToolButton17"), m_access.firmware);
    showToolButton(toolButton("ToolButton5"), m_access.adjustment);
    showToolButton(toolButton("ToolButton19"), m_access.setup);
    if (QAction *save = action("SaveAll"))
        save->setEnabled(m_access.setup);
}

}  // namespace hvcontrol
