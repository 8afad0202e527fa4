// Profiles against the simulator: save, edit, open, save again (the block reader and interpreters on their
// own: profilereader_test.cpp).
#include "busfixture.h"

#include "platform/testsupport/filedialogdriver.h"

#include "access/cinit.h"
#include "access/pollers.h"
#include "frame/cratebox.h"
#include "frame/modulemap.h"
#include "frame/profile.h"
#include "frame/progressform.h"
#include "frame/systemcrate.h"
#include "ui/modulewindow.h"
#include "ui/timercontrol.h"
#include "service/initordsk.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QRegularExpression>
#include <set>

using namespace hvcontrol;
using namespace frametest;

namespace {

// One module of every family (the object-set class 20 joins only after its mode switch, so 21 and 24).
const std::string kEveryFamily = "module address=1 class=0 channels=16 vnom=2000 inom=2000 release=1.99\n"
                                 "module address=2 class=1 channels=8 vnom=3000 inom=3000\n"
                                 "module address=4 class=6 channels=8 vnom=3000 inom=3000\n"
                                 "module address=5 class=7 channels=8 vnom=4000 inom=2000\n"
                                 "module address=8 class=4 channels=8 vnom=3000 inom=3000\n"
                                 "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
                                 "module address=12 class=11 channels=2 vnom=4000 inom=3000\n"
                                 "module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
                                 "module address=18 class=24 channels=8 vnom=6000 inom=1000\n";
constexpr int kEveryFamilyCount = 9;

QStringList blockOf(const QByteArray &text, int deviceClass)
{
    QStringList out;
    bool in = false;
    const QStringList lines = QString::fromLatin1(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("[ModulAdr]")))
            in = i + 1 < lines.size() && lines[i + 1] == QStringLiteral("DeviceClass\t%1").arg(deviceClass);
        if (in)
            out << lines[i];
    }
    return out;
}

// Sets the value of channel 1 on every set-value line, the on/off masks and the first channel name.
QByteArray edited(const QByteArray &text)
{
    QStringList lines = QString::fromLatin1(text).split(QLatin1Char('\n'));
    bool nameNext = false;
    for (QString &l : lines) {
        QStringList w = l.split(QLatin1Char('\t'));
        if (nameNext) {
            l = QStringLiteral("Alpha channel one");  // cut to 11 characters when read
            nameNext = false;
            continue;
        }
        if ((w[0] == QLatin1String("DAC") || w[0] == QLatin1String("VDAC")) && w.size() > 2) {
            w[2] = QStringLiteral("1234");
            l = w.join(QLatin1Char('\t'));
        } else if (w[0] == QLatin1String("On/Off")) {
            l = QStringLiteral("On/Off\t5");
        }
        // The two-channel ITrip line (two values) is followed by "Stat", its names by "ChnName".
        nameNext = (w[0] == QLatin1String("ITrip") && w.size() != 3) || w[0] == QLatin1String("IDAC") ||
                   w[0] == QLatin1String("ChnName");
    }
    return lines.join(QLatin1Char('\n')).toLatin1();
}

class ProfileTest : public BusFixture {
protected:
    QString save(const QString &name)
    {
        const QString path = QDir::current().filePath(name);
        prompts.answerFile(path, 0);
        HVMainForm->Saveaprofile1Click();
        return path;
    }
    void open(const QString &path)
    {
        prompts.answerFile(path, 0);
        HVMainForm->Openaprofile1Click();
    }
    uint32_t simVoltage(size_t device, int channel)
    {
        uint32_t v = 0;
        bus->withDevice<hvsim::ClassicModule>(device, [&](auto &d) { v = d.setVoltage(channel); });
        return v;
    }
};

}  // namespace

TEST_F(ProfileTest, EveryFamilyRoundTripsThroughAnEditedProfile)
{
    connect(kEveryFamily, kEveryFamilyCount);
    // Numbers in the file never follow the user's locale.
    QLocale::setDefault(QLocale(QLocale::German));
    const QByteArray first = readFile(QFileInfo(save(QStringLiteral("first.prf"))).fileName());
    EXPECT_EQ(first.count("[ModulAdr]"), kEveryFamilyCount);

    // Layouts that depend on the module: release 1.99, an 8-channel I/O card, the object-set ramp.
    const QStringList old16 = blockOf(first, 0);
    EXPECT_TRUE(old16.contains(QStringLiteral("Nominal Voltage\t500")));
    EXPECT_TRUE(old16.contains(QStringLiteral("Nominal Current\t2500")));
    const QStringList io = blockOf(first, 4);
    ASSERT_GT(io.size(), 12);
    EXPECT_EQ(io.filter(QRegularExpression(QStringLiteral("^DAC"))).value(0).count(QLatin1Char('\t')), 16);
    EXPECT_EQ(io.filter(QRegularExpression(QStringLiteral("^ITrip"))).value(0).count(QLatin1Char('\t')), 8);
    int itrip = 0;
    while (itrip < io.size() && !io[itrip].startsWith(QLatin1String("ITrip")))
        ++itrip;
    EXPECT_TRUE(io.value(itrip + 9).startsWith(QLatin1String("Nominal Voltage"))) << io.join('|').toStdString();
    for (int dc : {21, 24})
        EXPECT_TRUE(blockOf(first, dc).filter(QRegularExpression(QStringLiteral("^Ramp\\t\\d+\\.\\d{5}$"))).size() == 1)
            << blockOf(first, dc).join('|').toStdString();
    QLocale::setDefault(QLocale::c());

    // Open an edited copy: every module takes the edited values, so saving again gives the edited text.
    const QByteArray change = edited(first);
    ASSERT_NE(change, first);
    writeFile(QStringLiteral("edited.prf"), change);
    open(QDir::current().filePath(QStringLiteral("edited.prf")));
    EXPECT_TRUE(prompts.messageTexts().filter(QStringLiteral("not applied")).isEmpty())
        << prompts.messageTexts().join('|').toStdString();
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
    EXPECT_EQ(simVoltage(2, 1), 1234u);  // class 6 module
    const QByteArray second = readFile(QFileInfo(save(QStringLiteral("second.prf"))).fileName());
    const QByteArray expected = QByteArray(change).replace("Alpha channel one", "Alpha chann");
    const QStringList got = QString::fromLatin1(second).split('\n'), want = QString::fromLatin1(expected).split('\n');
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].toStdString(), want[i].toStdString()) << "line " << i + 1 << " of " << want.mid(0, i + 1).filter(QStringLiteral("DeviceClass")).last().toStdString();
}

// A profile written while the object-set classes showed set currents with four digits (three decimals of mA
// for a 1 mA channel) opens to the same currents: the reader takes each number in the table's unit, whatever
// digits it has.
TEST_F(ProfileTest, AnObjectSetProfileWithFourCurrentDigitsOpensToTheSameValues)
{
    // The program's table for the class: volts and milliamperes (the table of the test run comes back after).
    struct KeptTable {
        const access::CInit kept = access::ResolutionTable();
        ~KeptTable() { access::ResolutionTable() = kept; }
    } keptTable;
    access::ResolutionTable().ReadResCfg("[voltage]\nclass 24 digits 5 V\n[current]\nclass 24 digits 5 mA\n[end]\n");
    connect("module address=18 class=24 channels=8 vnom=6000 inom=1000\n", 1);

    // The module's block as saved, its set values written by hand as they were written then.
    QStringList lines = QString::fromLatin1(readFile(QFileInfo(save(QStringLiteral("now.prf"))).fileName())).split('\n');
    const QStringList volts = {"100.0", "2500.5", "6000.0", "0.0", "1234.5", "10.0", "5999.9", "3000.0"};
    const QStringList milliamps = {"0.123", "0.001", "1.000", "0.500", "0.000", "0.050", "0.999", "0.007"};
    int replaced = 0;
    for (QString &l : lines) {
        if (l.startsWith(QLatin1String("VDAC\t")))
            l = QStringLiteral("VDAC\t") + volts.join('\t'), ++replaced;
        else if (l.startsWith(QLatin1String("IDAC\t")))
            l = QStringLiteral("IDAC\t") + milliamps.join('\t'), ++replaced;
    }
    ASSERT_EQ(replaced, 2) << lines.join('|').toStdString();
    writeFile(QStringLiteral("old.prf"), lines.join('\n').toLatin1());
    prompts.clear();
    open(QDir::current().filePath(QStringLiteral("old.prf")));
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join('|').toStdString();

    for (int ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(ch);
        hvsim::ObjectSetModule::Channel held;
        EXPECT_TRUE(waitFor([&] {
            bus->withDevice<hvsim::ObjectSetModule>(0, [&](hvsim::ObjectSetModule &m) { held = m.channel(ch); });
            return std::fabs(held.iset - milliamps[ch].toDouble() * 1e-3) <= 1e-10;
        }, 3000)) << "holds " << held.iset << " A";
        EXPECT_NEAR(held.vset, volts[ch].toDouble(), 1e-3);
    }
}

// A profile's numbers carry no unit: a value beyond what its channel takes (0 up to the channel's nominal value,
// from a negative nominal voltage up to 0; a classic raw value up to its full scale) is skipped and named, in
// every family, also when the display table changed since the save (kV read where V was written); a value at
// the bound is still sent.
TEST_F(ProfileTest, ValuesBeyondAChannelsNominalAreSkippedAndNamedInEveryFamily)
{
    struct KeptTable {
        const access::CInit kept = access::ResolutionTable();
        ~KeptTable() { access::ResolutionTable() = kept; }
    } keptTable;
    connect(kEveryFamily + "module address=20 class=24 channels=8 vnom=3000 inom=1000 chvnom=-3000\n", kEveryFamilyCount + 1);
    QStringList lines = QString::fromLatin1(readFile(QFileInfo(save(QStringLiteral("p.prf"))).fileName())).split('\n');
    // The user's table now shows the object-set classes in kV and mA.
    access::ResolutionTable().ReadResCfg("[voltage]\nclass 21 digits 5 kV\nclass 24 digits 5 kV\n[current]\n"
                                         "class 21 digits 5 mA\nclass 24 digits 5 mA\n[end]\n");

    auto classic = [this](int device, bool first, int ch) {
        return [this, device, first, ch] {
            double v = 0;
            bus->withDevice<hvsim::ClassicModule>(size_t(device), [&](auto &d) {
                v = first ? d.setVoltage(ch) : (d.deviceClass() >= 6 ? d.setCurrent(ch) : d.currentTrip(ch));
            });
            return v;
        };
    };
    auto card = [this](bool first, int ch) {
        return [this, first, ch] {
            double v = 0;
            bus->withDevice<hvsim::IoCard>(4, [&](auto &d) { v = first ? d.setVoltage(ch) : d.currentTrip(ch); });
            return v;
        };
    };
    auto nim = [this](int device, bool first, int ch) {
        return [this, device, first, ch] {
            double v = 0;
            bus->withDevice<hvsim::Nim2Module>(size_t(device), [&](auto &d) { v = first ? d.setVoltage(ch) : d.currentTrip(ch); });
            return v;
        };
    };
    auto objectSet = [this](int device, bool first, int ch) {
        return [this, device, first, ch] {
            double v = 0;
            bus->withDevice<hvsim::ObjectSetModule>(size_t(device), [&](auto &d) { v = first ? d.channel(ch).vset : d.channel(ch).iset; });
            return v;
        };
    };
    struct Spot {
        int address;
        const char *tag;
        int index;  // value of the line (0: the first after the tag)
        const char *text;
        std::function<double()> sim;
        std::optional<double> sent;  // what the module holds afterwards; nothing: refused
    };
    const std::vector<Spot> spots = {
        {1, "DAC", 1, "50001", classic(0, true, 1), {}},
        {1, "ITrip", 2, "50001", classic(0, false, 2), {}},
        {1, "DAC", 3, "50000", classic(0, true, 3), 50000},
        {2, "DAC", 1, "10000001", classic(1, true, 1), {}},
        {2, "ITrip", 2, "10000001", classic(1, false, 2), {}},
        {2, "DAC", 3, "10000000", classic(1, true, 3), 10000000},
        {4, "VDAC", 1, "50001", classic(2, true, 1), {}},
        {4, "IDAC", 2, "50001", classic(2, false, 2), {}},
        {5, "VDAC", 1, "10000001", classic(3, true, 1), {}},
        {5, "IDAC", 2, "10000001", classic(3, false, 2), {}},
        {8, "DAC", 1, "50001", card(true, 1), {}},
        {8, "ITrip", 2, "50001", card(false, 2), {}},
        {10, "DAC", 0, "3001", nim(5, true, 1), {}},
        {10, "ITrip", 1, "3001", nim(5, false, 2), {}},
        {10, "DAC", 1, "3000", nim(5, true, 2), 3000},
        {12, "DAC", 0, "4000001", nim(6, true, 1), {}},
        {12, "ITrip", 1, "30001", nim(6, false, 2), {}},
        {17, "VDAC", 1, "2500.0", objectSet(7, true, 1), {}},
        {17, "IDAC", 2, "4.0", objectSet(7, false, 2), {}},
        {18, "VDAC", 1, "2500.0", objectSet(8, true, 1), {}},
        {18, "IDAC", 2, "2.0", objectSet(8, false, 2), {}},
        {18, "VDAC", 3, "6.0", objectSet(8, true, 3), 6000},
        {20, "VDAC", 1, "0.5", objectSet(9, true, 1), {}},
        {20, "VDAC", 2, "-2.5", objectSet(9, true, 2), -2500},
    };
    std::vector<double> before;
    for (const Spot &spot : spots) {
        before.push_back(spot.sim());
        int address = -1, edited = 0;
        for (QString &l : lines) {
            QStringList w = l.split(QLatin1Char('\t'));
            if (w[0] == QLatin1String("[ModulAdr]"))
                address = int(access::moduleAddress(uint16_t(w.value(1).toInt())));
            else if (address == spot.address && w[0] == QLatin1String(spot.tag) && w.size() > spot.index + 1) {
                w[spot.index + 1] = QLatin1String(spot.text);
                l = w.join(QLatin1Char('\t'));
                ++edited;
            }
        }
        ASSERT_EQ(edited, 1) << spot.address << " " << spot.tag;
    }
    writeFile(QStringLiteral("edited.prf"), lines.join('\n').toLatin1());
    prompts.clear();
    open(QDir::current().filePath(QStringLiteral("edited.prf")));
    const QString report = prompts.messageTexts().join('|');
    for (size_t i = 0; i < spots.size(); ++i) {
        const Spot &spot = spots[i];
        SCOPED_TRACE(QStringLiteral("address %1, %2 value %3: %4").arg(spot.address).arg(QLatin1String(spot.tag)).arg(spot.index)
                         .arg(QLatin1String(spot.text)).toStdString());
        const bool twoChannel = spot.address == 10 || spot.address == 12;
        const QString named = QStringLiteral("%1 channel %2: %3 ").arg(QLatin1String(spot.tag)).arg(spot.index + (twoChannel ? 1 : 0))
                                  .arg(QLatin1String(spot.text));
        if (spot.sent) {
            EXPECT_TRUE(waitFor([&] { return std::fabs(spot.sim() - *spot.sent) < 1e-3; }, 3000)) << spot.sim();
            EXPECT_FALSE(report.contains(named)) << report.toStdString();
        } else {
            EXPECT_EQ(spot.sim(), before[i]);
            EXPECT_TRUE(report.contains(named)) << report.toStdString();
        }
    }
}

TEST_F(ProfileTest, BlocksMatchByIdentifierOrBySerialAndBadValuesAreSkippedAndNamed)
{
    connect("module address=4 class=6 channels=8 vnom=3000 inom=3000 serial=0x4444\n"
            "module address=5 class=7 channels=8 vnom=4000 inom=2000 serial=0x5555\n"
            "module address=1 class=0 channels=16 vnom=2000 inom=2000 serial=0x1111\n"
            "module address=6 class=6 channels=8 vnom=3000 inom=3000 serial=0x4444\n",
            4);
    const QByteArray saved = readFile(QFileInfo(save(QStringLiteral("p.prf"))).fileName());

    // Another CAN line: the identifier words no longer match, the serial numbers do.
    QByteArray moved = edited(saved);
    moved.replace("[ModulAdr]\t544", "[ModulAdr]\t4640").replace("[ModulAdr]\t552", "[ModulAdr]\t4648")
        .replace("[ModulAdr]\t520", "[ModulAdr]\t4616").replace("[ModulAdr]\t560", "[ModulAdr]\t4656");
    writeFile(QStringLiteral("moved.prf"), moved);
    PrfDlg->ProfSnChkBox->setChecked(false);
    open(QDir::current().filePath(QStringLiteral("moved.prf")));
    EXPECT_EQ(simVoltage(0, 1), 0u);
    PrfDlg->ProfSnChkBox->setChecked(true);
    open(QDir::current().filePath(QStringLiteral("moved.prf")));
    EXPECT_EQ(simVoltage(0, 1), 1234u);
    EXPECT_EQ(simVoltage(2, 1), 1234u);
    // Two modules with one serial number both take its blocks, and the block after them still goes to
    // its own module.
    EXPECT_EQ(simVoltage(3, 1), 1234u);
    EXPECT_EQ(simVoltage(1, 1), 1234u);

    // The class-7 filter stays in the file; the class-6 one is sent.
    uint16_t filter6 = 0, filter7 = 0;
    bus->withDevice<hvsim::ClassicModule>(1, [&](auto &d) { filter7 = d.filter(); });
    QByteArray filters = saved;
    filters.replace(QByteArray("FiltFr\t") + QByteArray::number(filter7), "FiltFr\t7");
    writeFile(QStringLiteral("filters.prf"), filters);
    PrfDlg->ProfSnChkBox->setChecked(false);
    open(QDir::current().filePath(QStringLiteral("filters.prf")));
    bus->withDevice<hvsim::ClassicModule>(0, [&](auto &d) { filter6 = d.filter(); });
    bus->withDevice<hvsim::ClassicModule>(1, [&](auto &d) { EXPECT_EQ(d.filter(), filter7); });
    EXPECT_EQ(filter6, 7);

    // Values that are not numbers or do not fit: skipped and named; the rest of the block still applies.
    // A block of another family than its module: skipped and named.
    prompts.clear();
    QStringList lines = QString::fromLatin1(saved).split('\n');
    for (QString &l : lines) {
        if (l.startsWith(QLatin1String("VDAC\t")))
            l = QStringLiteral("VDAC\tabc\t777\t70000\t-1\t3\t3\t3\t3");
        if (l == QLatin1String("DeviceClass\t0"))
            l = QStringLiteral("DeviceClass\t6");
    }
    writeFile(QStringLiteral("bad.prf"), lines.join('\n').toLatin1());
    const uint32_t before0 = simVoltage(0, 0), before2 = simVoltage(0, 2), before16 = simVoltage(2, 1);
    open(QDir::current().filePath(QStringLiteral("bad.prf")));
    const QString report = prompts.messageTexts().join('|');
    EXPECT_TRUE(report.contains(QStringLiteral("\"abc\" is not a number"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("70000 does not fit 0..50000"))) << report.toStdString();  // full scale
    EXPECT_TRUE(report.contains(QStringLiteral("-1 does not fit"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("(device class 6) was not applied to ZXR 01"))) << report.toStdString();
    EXPECT_EQ(simVoltage(0, 0), before0);
    EXPECT_EQ(simVoltage(0, 1), 777u);
    EXPECT_EQ(simVoltage(0, 2), before2);
    EXPECT_EQ(simVoltage(0, 4), 3u);
    EXPECT_EQ(simVoltage(2, 1), before16);  // the 16-channel module kept its values
}

// A profile of which no block belongs to a listed module (by identifier word: saved on another CAN line; by
// serial number: other modules now) sets nothing and says so, naming the blocks; no progress is shown for it,
// and the bus sees no frame but the identity reads that any open makes (no write, no end of configuration).
TEST_F(ProfileTest, AnOpenInWhichNoBlockMatchesSaysSoAndShowsNoProgress)
{
    connect(kEveryFamily, kEveryFamilyCount);
    QString text = QString::fromLatin1(edited(readFile(QFileInfo(save(QStringLiteral("p.prf"))).fileName())));
    int blocks = 0;
    QStringList lines = text.split(QLatin1Char('\n'));
    QStringList heads;
    for (int i = 0; i < lines.size(); ++i) {
        QStringList w = lines[i].split(QLatin1Char('\t'));
        if (w[0] == QLatin1String("[ModulAdr]")) {
            lines[i] = QStringLiteral("[ModulAdr]\t%1").arg(w.value(1).toInt() + 4096);  // CAN line 1
            heads << QStringLiteral("line %1 ([ModulAdr] %2)").arg(i + 1).arg(w.value(1).toInt() + 4096);
            ++blocks;
        } else if (w[0] == QLatin1String("SerialNb")) {
            lines[i] = QStringLiteral("SerialNb\tdead%1").arg(blocks);
            heads << QStringLiteral("line %1 (serial number \"dead%2\")").arg(i - 1).arg(blocks);
        }
    }
    ASSERT_EQ(blocks, kEveryFamilyCount);
    writeFile(QStringLiteral("elsewhere.prf"), lines.join(QLatin1Char('\n')).toLatin1());
    writeFile(QStringLiteral("empty.prf"), QByteArray());

    const uint32_t before = simVoltage(2, 1);
    for (const bool bySerial : {false, true}) {
        SCOPED_TRACE(bySerial);
        PrfDlg->ProfSnChkBox->setChecked(bySerial);
        // What any open sends: the identity reads of the listed modules.
        hostFrames();
        open(QDir::current().filePath(QStringLiteral("empty.prf")));
        const QList<QByteArray> identityReads = hostFrames();
        ASSERT_FALSE(identityReads.isEmpty());
        prompts.clear();
        open(QDir::current().filePath(QStringLiteral("elsewhere.prf")));
        EXPECT_FALSE(PForm->isVisible());
        const QList<QByteArray> sent = hostFrames();
        for (const QByteArray &f : sent)
            EXPECT_TRUE(identityReads.contains(f)) << f.toStdString();
        EXPECT_TRUE(generalFrames().isEmpty());
        const QString report = prompts.messageTexts().join('|');
        EXPECT_TRUE(report.contains(QStringLiteral("No block of the profile %1 was applied")
                                        .arg(QDir::current().filePath(QStringLiteral("elsewhere.prf")))))
            << report.toStdString();
        EXPECT_TRUE(report.contains(bySerial ? QStringLiteral("matched by serial number") : QStringLiteral("matched by identifier word")))
            << report.toStdString();
        for (int b = 0; b < blocks; ++b)
            EXPECT_TRUE(report.contains(heads[2 * b + (bySerial ? 1 : 0)])) << heads[2 * b + (bySerial ? 1 : 0)].toStdString()
                                                                           << "\n" << report.toStdString();
        EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
        EXPECT_EQ(simVoltage(2, 1), before);
    }
    PrfDlg->ProfSnChkBox->setChecked(false);
}

TEST_F(ProfileTest, FilesThatCannotBeWrittenOrReadAreReportedAndTheAllFilterDoesNothing)
{
    connect("", 0);
    // An empty list: nothing to save, so nothing is written, neither as a new file nor over an existing one,
    // and the save says why.
    for (const bool exists : {false, true}) {
        if (exists)
            writeFile(QStringLiteral("none.prf"), "keep");
        prompts.clear();
        save(QStringLiteral("none.prf"));
        EXPECT_EQ(QFileInfo::exists(QStringLiteral("none.prf")), exists);
        if (exists)
            EXPECT_EQ(readFile(QStringLiteral("none.prf")), QByteArray("keep"));
        EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("hold no module: no module is listed")).size(), 1)
            << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    }
    // An empty profile: opening it sends nothing and shows no progress.
    const QString path = QDir::current().filePath(QStringLiteral("empty.prf"));
    writeFile(QFileInfo(path).fileName(), QByteArray());
    HVMainForm->GesStatTimer->stop();
    hostFrames();
    open(path);
    EXPECT_FALSE(PForm->isVisible());
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
    EXPECT_TRUE(hostFrames().isEmpty());

    // The "all" filter: nothing written, and a save says so (its dialog may have asked to replace the file).
    for (const bool exists : {false, true}) {
        if (exists)
            writeFile(QStringLiteral("all.prf"), "keep");
        prompts.clear();
        prompts.answerFile(QDir::current().filePath(QStringLiteral("all.prf")), 1);
        HVMainForm->Saveaprofile1Click();
        EXPECT_EQ(readFile(QStringLiteral("all.prf")), exists ? QByteArray("keep") : QByteArray());
        EXPECT_EQ(QFileInfo::exists(QStringLiteral("all.prf")), exists);
        EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("nothing was saved")).size(), 1)
            << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    }

    prompts.clear();
    HVMainForm->GesStatTimer->stop();
    open(QDir::current().filePath(QStringLiteral("missing.prf")));
    EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("could not be opened")).size(), 1);
    EXPECT_TRUE(HVMainForm->GesStatTimer->isActive());
}

// With the bus lost, a save asks once (one Abort) and then, before the file is touched, whether to save
// without the modules it could not read: refused, the existing profile stays as it was, byte for byte; agreed,
// there is still no module to write, so nothing is written either: the good profile stays and no new file
// appears. An open with the bus lost asks nobody again and names what was not set.
TEST_F(ProfileTest, WithTheBusLostASaveKeepsTheOldProfileUnlessAgreedAndAnOpenTellsWhatWasNotSet)
{
    connect(kEveryFamily, kEveryFamilyCount);
    const QString good = save(QStringLiteral("good.prf"));
    const QByteArray goodBytes = readFile(QFileInfo(good).fileName());
    ASSERT_EQ(goodBytes.count("[ModulAdr]"), kEveryFamilyCount);
    bus->node().stop();
    int aborts = 0, questions = 0;
    bool agree = false;
    QString question;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text == QLatin1String("Communication error!")) {
            ++aborts;
            return platform::Abort;
        }
        if (r.text.startsWith(QLatin1String("These modules did not answer"))) {
            ++questions;
            question = r.text;
            return agree ? platform::Yes : platform::No;
        }
        return platform::NoButton;
    });
    prompts.clear();
    save(QStringLiteral("good.prf"));
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(readFile(QFileInfo(good).fileName()), goodBytes);
    EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("was not saved")).size(), 1)
        << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < kEveryFamilyCount; ++i)
        EXPECT_TRUE(question.contains(HVMainForm->moduleList()->entry(i).name)) << i;

    // Agreed with no module read: nothing to write, over the good profile or as a new file, and the program
    // says so.
    agree = true;
    for (const QString name : {QStringLiteral("good.prf"), QStringLiteral("lost.prf")}) {
        SCOPED_TRACE(name.toStdString());
        prompts.clear();
        const QString path = save(name);
        EXPECT_EQ(aborts, 1);  // the modules are given up on: nothing asks again
        EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("not saved")).size(), 1)
            << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("hold no module: no module answered")).size(), 1)
            << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
        if (name == QLatin1String("good.prf"))
            EXPECT_EQ(readFile(name), goodBytes);
        else
            EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_EQ(questions, 3);

    prompts.clear();
    open(good);
    EXPECT_EQ(aborts, 1);
    const QStringList report = prompts.messageTexts().filter(QStringLiteral("not applied completely"));
    ASSERT_EQ(report.size(), 1) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < kEveryFamilyCount; ++i)
        EXPECT_TRUE(report[0].contains(HVMainForm->moduleList()->entry(i).name)) << i;

    // A profile of no module block (an empty file) says that nothing was set.
    const QString lost = QDir::current().filePath(QStringLiteral("empty.prf"));
    writeFile(QFileInfo(lost).fileName(), QByteArray());
    prompts.clear();
    open(lost);
    EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("holds no module block")).size(), 1)
        << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    prompts.setMessageHandler({});
}

// One module is silent on a healthy bus; the save's box and the open's box are answered Abort: the save reads the
// others and names only the silent one; the open sets the others and names only the silent one as not set.
TEST_F(ProfileTest, OneSilentModuleIsTheOnlyOneASaveOrAnOpenLeavesOut)
{
    connect(kEveryFamily, kEveryFamilyCount);
    const QString good = save(QStringLiteral("good.prf"));
    const QByteArray edits = edited(readFile(QFileInfo(good).fileName()));
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });  // address 1
    HVMainForm->GesStatTimer->stop();  // the watch is run by hand below
    int aborts = 0;
    QString question;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text == QLatin1String("Communication error!")) {
            ++aborts;
            return platform::Abort;
        }
        if (r.text.startsWith(QLatin1String("These modules did not answer"))) {
            question = r.text;
            return platform::Yes;
        }
        return platform::NoButton;
    });
    QString silentName;
    for (int i = 0; i < kEveryFamilyCount; ++i)
        if (access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord) == 1)
            silentName = HVMainForm->moduleList()->entry(i).name;
    ASSERT_FALSE(silentName.isEmpty());
    const QString part = save(QStringLiteral("part.prf"));
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(question.contains(silentName)) << question.toStdString();
    for (int i = 0; i < kEveryFamilyCount; ++i)
        if (HVMainForm->moduleList()->entry(i).name != silentName)
            EXPECT_FALSE(question.contains(HVMainForm->moduleList()->entry(i).name)) << question.toStdString();
    EXPECT_EQ(readFile(QFileInfo(part).fileName()).count("[ModulAdr]"), kEveryFamilyCount - 1);

    // The module answers the watch, then falls silent again once the watch period after the save's box has passed
    // (until then that box's answer stands for it): the open meets it and the box is answered Abort.
    auto setSilent = [this](bool on) {
        bus->withDevice<hvsim::ClassicModule>(0, [on](hvsim::ClassicModule &m) { m.faults.silent = on; });
    };
    setSilent(false);
    HVMainForm->WatchTimerTimer();
    HVMainForm->WatchTimerTimer();
    setSilent(true);
    const QString edited = QDir::current().filePath(QStringLiteral("edited.prf"));
    writeFile(QFileInfo(edited).fileName(), edits);
    prompts.clear();
    open(edited);
    const QStringList report = prompts.messageTexts().filter(QStringLiteral("not applied completely"));
    ASSERT_EQ(report.size(), 1) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(report[0].contains(QStringLiteral("Not set: ") + silentName)) << report[0].toStdString();
    EXPECT_FALSE(report[0].contains(QLatin1String("Abort"))) << report[0].toStdString();
    EXPECT_EQ(aborts, 2);
    EXPECT_EQ(simVoltage(2, 1), 1234u);  // the class 6 module, listed after the silent one, is set
    prompts.setMessageHandler({});
}

// The bus is lost part-way through an open (at its first write): the open says which modules were not set.
TEST_F(ProfileTest, AnOpenCutByALostBusSaysWhatWasNotSet)
{
    connect(kEveryFamily, kEveryFamilyCount);
    const QString good = save(QStringLiteral("good.prf"));
    int aborts = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        ++aborts;
        return platform::Abort;
    });
    bus->node().takeTrace();
    bool lost = false;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (lost)
            return;
        for (const auto &t : bus->node().takeTrace())
            if (!t.sent && (t.frame.id & 0x203) == 0x200 && t.frame.len >= 2 && t.frame.data[0] != 0xD8) {
                lost = true;
                bus->node().stop();
                return;
            }
    });
    probe.start();
    prompts.clear();
    open(good);
    probe.stop();
    ASSERT_TRUE(lost);
    EXPECT_LE(aborts, 1);
    const QStringList report = prompts.messageTexts().filter(QStringLiteral("not applied completely"));
    ASSERT_EQ(report.size(), 1) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
    // The last listed module was surely not set.
    EXPECT_TRUE(report[0].contains(HVMainForm->moduleList()->entry(kEveryFamilyCount - 1).name))
        << report[0].toStdString();
    prompts.setMessageHandler({});
}

// While a profile is written, its pauses run a nested message loop: no poller reads the bus in between
// and the progress window neither steps nor closes (it would send its close frame before the last write);
// all of them run again once the profile is written.
TEST_F(ProfileTest, OpeningHoldsThePollersAndTheProgressWindowUntilTheLastWrite)
{
    connect(kEveryFamily, kEveryFamilyCount);
    const QString path = save(QStringLiteral("held.prf"));
    HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
    ModuleWindow *win = moduleWindow(access::ModuleWindowId::HV638xxx);
    ASSERT_TRUE(win && win->isVisible());
    // The window's own activation has started its refresh (timer or worker) before the open begins.
    ASSERT_TRUE(waitFor([&] { return win->isActiveWindow() && win->refreshRunning(); }, 5000));
    enableTimer(CrateContr->CrateParamRefresh);
    enableTimer(CrateWin->Timer1);
    struct Held {
        const char *name;
        std::function<bool()> running;
    };
    auto active = [](QTimer *t) { return [t] { return t->isActive(); }; };
    // A poll timer ticks on through a pause and reads nothing: its poller says whether it runs.
    auto polling = [](QTimer *t) {
        return [t] {
            for (const access::Poller *p : access::Poller::registered())
                if ((p->pollerName() == t->objectName() || p->pollerName().endsWith(QLatin1String("::") + t->objectName())) &&
                    p->running())
                    return true;
            return false;
        };
    };
    const std::vector<Held> held = {{"module window refresh", [win] { return win->refreshRunning(); }},
                                    {"crate refresh", polling(CrateContr->CrateParamRefresh)},
                                    {"crate list timer", polling(CrateWin->Timer1)},
                                    {"progress steps", active(PForm->ProgressT)}};
    // Looks at the timers in every pass of the nested loops the open runs once its progress window shows
    // (the file dialog comes before).
    std::set<std::string> ranDuringOpen;
    int passes = 0;
    bool progressShown = false, progressClosed = false;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!progressShown && !PForm->isVisible())
            return;
        progressShown = true;
        ++passes;
        for (const Held &h : held)
            if (h.running())
                ranDuringOpen.insert(h.name);
        progressClosed = progressClosed || !PForm->isVisible();
    });
    probe.start();
    open(path);
    probe.stop();
    EXPECT_GT(passes, 0);
    EXPECT_TRUE(ranDuringOpen.empty()) << *ranDuringOpen.begin();
    EXPECT_FALSE(progressClosed);
    for (const Held &h : held)
        if (std::string(h.name) != "module window refresh")
            EXPECT_TRUE(h.running()) << h.name << " runs again after the open";
    // The module window lost the activation to the progress window: a refresh worker stops then (its owner's own
    // stop, which the pause's end does not undo), a refresh timer slows. Activated again, it refreshes.
    win->activateNow();
    EXPECT_TRUE(waitFor([&] { return win->refreshRunning(); }, 5000)) << "module window refresh runs again";
    EXPECT_TRUE(PForm->isVisible());
    CrateContr->CrateParamRefresh->stop();
    CrateWin->Timer1->stop();
}

// A name typed without extension gets the filter's ".prf", so that the open dialog lists it, and is asked
// about before an existing profile is replaced, whatever dialog the platform gives.
TEST_F(ProfileTest, ANameWithoutExtensionIsSavedWithTheProfileExtension)
{
    connect("module address=4 class=6 channels=8 vnom=3000 inom=3000\n", 1);
    save(QStringLiteral("test1"));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("test1.prf")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("test1")));
    EXPECT_GT(readFile(QStringLiteral("test1.prf")).count("[ModulAdr]"), 0);
    // A name with an extension of its own keeps it.
    save(QStringLiteral("test2.txt"));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("test2.txt")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("test2.txt.prf")));
    // In a folder that is not there the file cannot be created, and the save says so.
    prompts.clear();
    save(QStringLiteral("missing/folder/p.prf"));
    EXPECT_EQ(prompts.messageTexts().filter(QStringLiteral("could not be created")).size(), 1)
        << prompts.messageTexts().join(QLatin1Char('|')).toStdString();

    // In the program's own file dialog, "test1" asks before replacing the existing test1.prf just as
    // "test1.prf" does: No keeps the file, Yes replaces it. So does any dialog that returns the name as
    // typed and asks nothing about it (as the platform's native ones do).
    platform::QtPrompt dialogs;
    for (const bool native : {false, true}) {
        platform::setPrompt(native ? static_cast<platform::Prompt *>(&prompts) : &dialogs);
        for (const QString &typed : {QStringLiteral("test1"), QStringLiteral("test1.prf")}) {
            for (const bool replace : {false, true}) {
                const std::string what = typed.toStdString() + (replace ? ", Yes" : ", No") +
                                         (native ? ", native dialog" : ", Qt's dialog");
                writeFile(QStringLiteral("test1.prf"), "keep");
                QStringList questions;
                if (native) {
                    // A native dialog asks about "test1.prf" itself, which a stand-in cannot show.
                    if (typed.endsWith(QStringLiteral(".prf")))
                        continue;
                    prompts.clear();
                    prompts.answerFile(QDir::current().filePath(typed));
                    prompts.answerMessage(replace ? platform::Yes : platform::No);
                    prompts.answerFile(std::nullopt);  // the dialog again after No: cancelled
                    HVMainForm->Saveaprofile1Click();
                    questions = prompts.messageTexts();
                } else {
                    const platform::test::FileDialogUser user(typed, replace ? QMessageBox::Yes : QMessageBox::No);
                    HVMainForm->Saveaprofile1Click();
                    questions = user.questions();
                }
                ASSERT_EQ(questions.size(), 1) << what;
                EXPECT_TRUE(questions[0].contains(QStringLiteral("already exists"))) << what;
                if (replace)
                    EXPECT_GT(readFile(QStringLiteral("test1.prf")).count("[ModulAdr]"), 0) << what;
                else
                    EXPECT_EQ(readFile(QStringLiteral("test1.prf")), QByteArray("keep")) << what;
                EXPECT_FALSE(QFileInfo::exists(QStringLiteral("test1"))) << what;
            }
        }
    }
    platform::setPrompt(&prompts);
}
