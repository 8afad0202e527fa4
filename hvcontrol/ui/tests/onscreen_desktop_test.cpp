// Under a real X server with a window manager: a module window and a service dialog that Scr.cfg places
// partly or wholly off the screen open wholly on it, the frame the window manager adds included.
#include "uifixture.h"

#include "testsupport/testwait.h"
#include "testsupport/wmactions.h"
#include "ui/modulewindow.h"
#include "ui/servicedialog.h"
#include "ui/windowtraits.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

using namespace hvcontrol;
using platform::test::waitPumping;
using uitest::UiFixture;

namespace {

const ModuleWindowTraits kTraits = {.id = access::ModuleWindowId::HV720xxx,
                                    .objectName = "HV720xxx",
                                    .caption = "Module window",
                                    .scrPair = 7,
                                    .designedTop = 30,
                                    .designedLeft = 40,
                                    .channelCount = 2,
                                    .voltageBits = 20,
                                    .currentBits = 18,
                                    .activeIntervalMs = 90,
                                    .inactiveIntervalMs = 400,
                                    .refreshWorker = false};

class Dialog : public ServiceDialogOf<access::THVModul16Std> {
public:
    explicit Dialog(int scrPair) : ServiceDialogOf(QStringLiteral("Supplies"), QStringLiteral("Service dialog"), scrPair)
    {
        resize(420, 300);
    }
};

// Shown, mapped and framed by the window manager, and its frame wholly within area; false when that does
// not come about within the (generous) bound.
bool framedWithin(QWidget &w, const QRect &area)
{
    return waitPumping(
        [&] {
            const QWindow *h = w.windowHandle();
            return h && h->isExposed() && !h->frameMargins().isNull() && area.contains(w.frameGeometry());
        },
        10000);
}

}  // namespace

TEST_F(UiFixture, WindowsThatScrCfgPlacesOffTheScreenOpenOnItFrameIncluded)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs a real X server";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char *name;
        int top, left;
    };
    const Case cases[] = {
        {"beyond the bottom-right corner", area.bottom() + 400, area.right() + 500},
        {"above and left of the screen", -500, -700},
        {"across the right edge", 200, area.right() - 60},
        {"across the bottom edge", area.bottom() - 40, 200},
        {"title bar above the top edge", 0, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Pair 7 places the module window, pair 9 the dialog: top, then left.
        QByteArray text;
        for (int pair = 1; pair <= 16; ++pair)
            text += (pair == 7 || pair == 9 ? QByteArray::number(c.top) + '\n' + QByteArray::number(c.left)
                                            : QByteArray("1\n1")) +
                    '\n';
        writeFile(QStringLiteral("CFG/Scr.cfg"), text);

        ModuleWindowOf<access::THVNIM2Std> window(kTraits);
        window.resize(640, 480);
        window.show();
        Dialog dialog(9);
        dialog.show();
        for (QWidget *w : {static_cast<QWidget *>(&window), static_cast<QWidget *>(&dialog)}) {
            SCOPED_TRACE(w->windowTitle().toStdString());
            EXPECT_TRUE(framedWithin(*w, area))
                << "frame " << w->frameGeometry().x() << ',' << w->frameGeometry().y() << ' '
                << w->frameGeometry().width() << 'x' << w->frameGeometry().height() << " in "
                << area.width() << 'x' << area.height();
        }
    }
}

// Once open, a module window is the user's and the window manager's: maximised and restored, full screen and
// back, dragged partly off the screen, minimised and restored, it stays where they left it.
TEST_F(UiFixture, AModuleWindowStaysWhereTheWindowManagerOrTheUserLeftIt)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "needs a real X server";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QByteArray text;
    for (int pair = 1; pair <= 16; ++pair)
        text += pair == 7 ? QByteArray("120\n200\n") : QByteArray("1\n1\n");
    writeFile(QStringLiteral("CFG/Scr.cfg"), text);
    ModuleWindowOf<access::THVNIM2Std> window(kTraits);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(framedWithin(window, area));
    const QStringList faults = platform::test::windowManagerRoundTrips(&window, area);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();
    // The program's own show places it on the screen again.
    window.hide();
    window.show();
    EXPECT_TRUE(framedWithin(window, area));
}
