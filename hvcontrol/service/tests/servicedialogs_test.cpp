// Service dialogs against simulated modules: user nominal values, profile option, module configuration,
// supplies, hardware limits and polarity switch.
#include "objbus.h"

#include "service/confighvm.h"
#include "service/hwcvlimit.h"
#include "service/initordsk.h"
#include "service/polswitch.h"
#include "service/supply.h"
#include "service/usrnomdefn.h"

#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "families/classic.h"
#include "families/iocard.h"
#include "families/objectset.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>

using namespace objbus;
using hvsim::Frame;

Bench *Bench::instance = nullptr;

namespace {

char g_noWord[] = "none";
char *g_argv[] = {const_cast<char *>("hvservice_test"), g_noWord, nullptr};

// The first command-line parameter as the dialogs read it (hidden words).
void setFirstParameter(const char *word)
{
    static std::string kept;
    kept = word;
    g_argv[1] = kept.data();
}

constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// Devices, in description order.
enum Dev { Classic16 = 0, Classic16Old, Class1Old, Class7, IoCard, Sixteen21, Cls20 };
const char *kDescription =
    "module address=1 class=0 channels=16 vnom=3000 inom=3000 release=3.21 hwvlimit=25000 hwilimit=50000\n"
    "module address=2 class=0 channels=16 vnom=3000 inom=3000 release=2.05\n"
    "module address=3 class=1 channels=8 vnom=3000 inom=3000 release=2.10\n"
    "module address=4 class=7 channels=8 vnom=4000 inom=2000 hwvlimit=1234567 hwilimit=7654321\n"
    "module address=8 class=4 channels=16 vnom=3000 inom=3000\n"
    "module address=9 class=21 channels=16 vnom=3000 inom=3000 hwvlimit=99.6 hwclimit=50.2\n"
    "module address=6 class=20 channels=8 vnom=3000 inom=3000\n";

// Window doubles for the classic families (the object-set ones come with the bench).
FakeWindow g_classicWindows[6];
const ModuleWindowId kClassicIds[6] = {ModuleWindowId::HV638xxx, ModuleWindowId::HV639xxx, ModuleWindowId::HV639xx3,
                                       ModuleWindowId::HV650xxx, ModuleWindowId::HV658xxx, ModuleWindowId::HV613xxx};

FakeWindow &window(ModuleWindowId id)
{
    if (id == ModuleWindowId::HV690xxx)
        return Bench::instance->windows[0];
    if (id == ModuleWindowId::HV638xxxf)
        return Bench::instance->windows[1];
    for (int i = 0; i < 6; ++i)
        if (kClassicIds[i] == id)
            return g_classicWindows[i];
    std::abort();
}

template <class T>
T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
}

std::vector<Frame> framesOn(const std::vector<Frame> &frames, uint16_t id)
{
    std::vector<Frame> out;
    for (const Frame &f : frames)
        if (f.id == id)
            out.push_back(f);
    return out;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = Bench::instance;
        b->prompt.clear();
        b->prompt.setMessageHandler({});
        for (int i = 0; i < 6; ++i)
            Services::setModuleWindow(kClassicIds[i], &g_classicWindows[i]);
        for (auto &w : g_classicWindows)
            w.module = nullptr, w.timer.enabled = true;
        for (auto &w : b->windows)
            w.module = nullptr, w.timer.enabled = true;
        setFirstParameter("none");
        hvcontrol::ServiceDialog::setWaitDivisor(50);
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        RxQueue.clear();
        b->bus->node().setTracing(true);
        programFrames();
    }
    void TearDown() override { QDir::setCurrent(m_oldDir); }

    template <class M>
    void bind(M &m, int address, uint8_t deviceClass, ModuleWindowId windowId)
    {
        m.SetIdentifier(idOf(address));
        m.SetDeviceClass(deviceClass);
        window(windowId).module = &m;
    }
    void writeFile(const QString &relative, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(relative).path());
        QFile f(relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    template <class T>
    void dev(int index, const std::function<void(T &)> &fn)
    {
        b->bus->withDevice<T>(size_t(index), fn);
    }
    // Frames the program sent once the simulator took them in.
    std::vector<Frame> settledFrames()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return programFrames();
    }

    Bench *b = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

// ---------------------------------------------------------------------------------------------------
// Index list

TEST(IndexList, ParsesPiecesNamesAndLenientIndexes)
{
    struct Case {
        const char *what;
        QByteArray text;
        std::vector<std::pair<QString, uint16_t>> expected;
    };
    const std::vector<Case> cases = {
        {"plain", "FVNominal0\t10\nFINominal0\t11\n", {{"FVNominal0", 10}, {"FINominal0", 11}}},
        {"leading blanks and controls, CRLF, trimmed index", "  \x01\x02UVNominal0\t  42 \r\n", {{"UVNominal0", 42}}},
        {"empty lines skipped", "\n\n   \r\nA\t1\n", {{"A", 1}}},
        {"no tab: empty name, the line's number", "17 abc\n", {{"", 17}}},
        {"stops at the first non-digit", "A\t12x5\nB\tnone\nC\t-3\n", {{"A", 12}, {"B", 0}, {"C", 0}}},
        {"kept to 16 bits", "A\t65537\n", {{"A", 1}}},
        {"first tab splits", "A\tB\t7\n", {{"A", 0}}},
        {"no final line end", "A\t9", {{"A", 9}}},
        {"127-character pieces", QByteArray(126, 'x') + "\t5\n", {{QString(126, QLatin1Char('x')), 0}, {"", 5}}},
    };
    for (const Case &c : cases) {
        const std::vector<Addrs> got = parseIndexList(c.text);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].first) << c.what;
            EXPECT_EQ(got[i].index, c.expected[i].second) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// User nominal values

const QByteArray kIndexList = "FVNominal0\t1\nFINominal0\t2\nUVNominal0\t3\nUINominal0\t4\nFVNominal0\t99\n";

class UserDefinitionTest : public ServiceTest {
protected:
    // Opens the dialog on the module and waits until both lists are filled.
    void open(TuserDefinition &d, hvcontrol::access::THVMod24f &m, int channels)
    {
        d.SetModule(&m);
        d.show();
        ASSERT_TRUE(platform::test::waitPumping([&] { return d.UserListBox->count() == channels && d.UserListBox->currentRow() == 0; }, 20000));
    }
    static int serviceRequests(const std::vector<Frame> &frames) { return int(framesOn(frames, 0x3F9).size()); }
};

TEST_F(UserDefinitionTest, SixteenChannelsFillWriteCheckAndClose)
{
    writeFile(QStringLiteral("cfg/IndexList.txt"), kIndexList);
    hvcontrol::access::THVMod24f m;
    m.SetIdentifier(idOf(9));
    m.SetDeviceClass(21);
    TuserDefinition d;
    EXPECT_TRUE(d.indexesComplete());
    EXPECT_EQ(d.FindIndex(QStringLiteral("FVNominal0")), 1);  // the first entry of a name counts
    EXPECT_EQ(d.FindIndex(QStringLiteral("fvnominal0")), 0);
    open(d, m, 16);

    const std::vector<Frame> frames = settledFrames();
    // The select frame carries the serial text read as a decimal number.
    uint32_t serial = 0;
    dev<hvsim::ObjectSetModule>(Sixteen21, [&](hvsim::ObjectSetModule &s) {
        serial = s.serial();
        EXPECT_TRUE(s.serviceSelected());
    });
    const uint32_t decimal = uint32_t(QString::number(serial, 16).toUInt());
    const auto general = framesOn(frames, 4);
    ASSERT_FALSE(general.empty());
    EXPECT_EQ(bytes(general.front()), (std::vector<uint8_t>{0xE0, 0x04, 0x00, uint8_t(decimal >> 16), uint8_t(decimal >> 8), uint8_t(decimal)}));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("User definitions of the nominal values for the device ") + QString::number(serial, 16));
    // Four requests for the two hardware fields, eight per channel for the lists.
    EXPECT_EQ(serviceRequests(frames), 4 + 128);
    EXPECT_EQ(d.FactListBox->item(0)->text(), QStringLiteral("VNom00 3000    INom00 0.003"));
    EXPECT_EQ(d.UserListBox->item(15)->text(), QStringLiteral("VNom15 3000    INom15 0.003"));
    EXPECT_EQ(d.HwNomVltgEdt->text(), QStringLiteral("3000"));
    EXPECT_EQ(d.SwNomVltgEdt->text(), QStringLiteral("3000"));
    EXPECT_EQ(d.SwNomCrntEdt->text(), QStringLiteral("0.003"));
    EXPECT_EQ(d.ChnUpDwn->maximum(), 15);

    // Channel 3: a voltage equal to the factory one is written, a larger current is not.
    d.UserListBox->setCurrentRow(3);
    d.UserListBoxClick();
    EXPECT_EQ(d.ChnEdt->text(), QStringLiteral("3"));
    d.SwNomVltgEdt->setText(QStringLiteral("3000"));
    d.SwNomCrntEdt->setText(QStringLiteral("0.0030001"));
    programFrames();
    d.Button1Click();
    const std::vector<Frame> writes = framesOn(settledFrames(), 0x3F8);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data[1], 4);
    EXPECT_EQ(uint16_t(writes[0].data[2] << 8 | writes[0].data[3]), 0x900 + 56 * 3);  // user voltage base + 56 x 3
    EXPECT_EQ(d.UserListBox->currentRow(), 3);
    EXPECT_EQ(d.UserListBox->count(), 16);

    // A lower voltage is written and shows in the refilled list.
    d.SwNomVltgEdt->setText(QStringLiteral("2500.5"));
    d.SwNomCrntEdt->setText(QStringLiteral("0.002"));
    d.Button1Click();
    EXPECT_EQ(d.UserListBox->item(3)->text(), QStringLiteral("VNom03 2500.5    INom03 0.002"));
    dev<hvsim::ObjectSetModule>(Sixteen21, [](hvsim::ObjectSetModule &s) { EXPECT_FLOAT_EQ(s.indexedValue(0x900 + 56 * 3), 2500.5f); });

    // Closing: mode frame {0xE0, 0x00} for class 21, the object back on its own identifier.
    programFrames();
    d.close();
    const auto closing = framesOn(settledFrames(), 4);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(bytes(closing[0]), (std::vector<uint8_t>{0xE0, 0x00}));
    EXPECT_EQ(m.moduleIdentifier(), idOf(9));
    EXPECT_EQ(d.UserListBox->count(), 0);
}

TEST_F(UserDefinitionTest, RefusalsAndMultiSelection)
{
    hvcontrol::access::THVMod24f m;
    m.SetIdentifier(idOf(6));
    m.SetDeviceClass(20);
    {
        // Without the index list nothing is written, with a message.
        TuserDefinition d;
        EXPECT_FALSE(d.indexesComplete());
        open(d, m, 8);
        programFrames();
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        ASSERT_EQ(b->prompt.messages().size(), 1u);
        d.close();
        EXPECT_EQ(m.moduleIdentifier(), idOf(6));
    }
    // Class 20 closes with {0xE0, 0x04}.
    {
        const auto closing = framesOn(settledFrames(), 4);
        ASSERT_FALSE(closing.empty());
        EXPECT_EQ(bytes(closing.back()), (std::vector<uint8_t>{0xE0, 0x04}));
    }
    writeFile(QStringLiteral("cfg/IndexList.txt"), "FVNominal0\t1\nFINominal0\t2\nUVNominal0\t3\n");
    {
        TuserDefinition d;
        EXPECT_FALSE(d.indexesComplete());
    }
    writeFile(QStringLiteral("cfg/IndexList.txt"), kIndexList);
    b->prompt.clear();
    {
        // The factory voltage of channel 0 does not answer: nothing is written for it, not even a lower value.
        dev<hvsim::ObjectSetModule>(Cls20, [](hvsim::ObjectSetModule &s) {
            s.muteRead = [](const Frame &f) { return f.len >= 4 && f.data[1] == 4 && (f.data[2] << 8 | f.data[3]) == 0x100; };
        });
        TuserDefinition d;
        open(d, m, 8);
        EXPECT_EQ(d.FactListBox->item(0)->text(), QStringLiteral("VNom00 0    INom00 0.003"));
        d.SwNomVltgEdt->setText(QStringLiteral("-5"));
        d.SwNomCrntEdt->setText(QStringLiteral("0.004"));
        programFrames();
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        dev<hvsim::ObjectSetModule>(Cls20, [](hvsim::ObjectSetModule &s) { s.muteRead = {}; });

        // Multi mode with nothing selected: nothing written, the lists refilled.
        d.SelBtnClick();
        EXPECT_EQ(d.SelBtn->text(), QStringLiteral("&Single selection"));
        d.UserListBox->clearSelection();
        d.SwNomVltgEdt->setText(QStringLiteral("100"));
        programFrames();
        d.Button1Click();
        const auto frames = settledFrames();
        EXPECT_TRUE(framesOn(frames, 0x3F8).empty());
        EXPECT_EQ(serviceRequests(frames), 4 + 64);
        EXPECT_EQ(d.UserListBox->count(), 8);

        // Multi mode with channels 1 and 4: one voltage write each.
        d.UserListBox->clearSelection();
        d.UserListBox->item(1)->setSelected(true);
        d.UserListBox->item(4)->setSelected(true);
        d.SwNomCrntEdt->setText(QStringLiteral("1"));  // above the factory current: not written
        programFrames();
        d.Button1Click();
        const auto writes = framesOn(settledFrames(), 0x3F8);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(uint16_t(writes[0].data[2] << 8 | writes[0].data[3]), 0x900 + 56);
        EXPECT_EQ(uint16_t(writes[1].data[2] << 8 | writes[1].data[3]), 0x900 + 56 * 4);

        // Not a number: the conversion error, nothing written.
        b->prompt.clear();
        d.SwNomVltgEdt->setText(QStringLiteral("12,x"));
        programFrames();
        d.Button1Click();
        EXPECT_TRUE(framesOn(settledFrames(), 0x3F8).empty());
        EXPECT_EQ(b->prompt.messages().size(), 1u);
    }
    // Destroyed while open (program end): the identifier is restored all the same.
    EXPECT_EQ(m.moduleIdentifier(), idOf(6));
}

// ---------------------------------------------------------------------------------------------------
// Profile option

TEST_F(ServiceTest, ProfileOptionFile)
{
    const struct {
        const char *what;
        const char *content;  // nullptr: no file
        bool checked;
    } cases[] = {
        {"one", "Profile sn. fit to modul sn.:\t1\n", true},
        {"zero", "Profile sn. fit to modul sn.:\t0\n", false},
        {"garbage", "Profile sn. fit to modul sn.:\tyes\n", false},
        {"no tab", "1\n", false},
        {"none", nullptr, false},
    };
    for (const auto &c : cases) {
        QFile::remove(QStringLiteral("CFG/InitORDSK.cfg"));
        if (c.content)
            writeFile(QStringLiteral("CFG/InitORDSK.cfg"), c.content);
        TPrfDlg d;
        EXPECT_EQ(d.ProfSnChkBox->isChecked(), c.checked) << c.what;
        EXPECT_EQ(child<QLabel>(&d, "Label1")->text(), QStringLiteral("Open a profile:"));
    }
    // The first Button1 creates the file.
    QDir(QStringLiteral("CFG")).removeRecursively();
    TPrfDlg d;
    d.ProfSnChkBox->setChecked(true);
    d.Button1Click();
    QFile f(QStringLiteral("CFG/InitORDSK.cfg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Profile sn. fit to modul sn.:\t1\n"));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(b->prompt.messages().empty());
}

TEST_F(ServiceTest, ProfileOptionUnwritableIsReported)
{
    // A folder where the file should be: it cannot be written.
    QDir().mkpath(QStringLiteral("CFG/InitORDSK.cfg"));
    TPrfDlg d;
    d.setResult(-1);
    d.Button1Click();
    ASSERT_EQ(b->prompt.messages().size(), 1u);
    EXPECT_TRUE(b->prompt.messages()[0].text.contains(QStringLiteral("InitORDSK.cfg")));
    EXPECT_EQ(d.result(), -1);  // stays open
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int qargc = 2;
    QApplication app(qargc, g_argv);
    ::testing::AddGlobalTestEnvironment(new Bench(kDescription));
    return RUN_ALL_TESTS();
}
