// The object-set module loader end to end: TZXTFlash against hvsim's object-set boot loader through
// the real CAN library, with images made by srec_cat and edited copies.
#include "loader_fixture.h"

#include "service/firmware/classicsequence.h"
#include "service/firmware/objsetsequence.h"
#include "service/flashzxt.h"

#include "access/mod24f.h"

#include "families/objsetboot.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

using namespace loadertest;
using hvsim::ObjSetBootLoader;
using hvsim::ObjSetBootModule;

namespace {

// Device index = address - 1. Module 2 starts in its boot loader; module 3 is a classic module.
const char *kDescription =
    "module address=1 class=24\n"
    "module address=2 class=24 boot=1\n"
    "module address=3 class=2 release=3.02\n"
    "module address=4 class=24\n";

::testing::Environment *const kBench = ::testing::AddGlobalTestEnvironment(new Bench(kDescription));

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An S0 record carrying a project text.
QByteArray s0Line(const QByteArray &text)
{
    QByteArray body = QByteArray(2, '\0') + text;
    unsigned sum = unsigned(body.size() + 1);
    for (char c : body)
        sum += uint8_t(c);
    return "S0" + QByteArray::number(body.size() + 1, 16).rightJustified(2, '0').toUpper() + body.toHex().toUpper() +
           QByteArray::number((~sum) & 0xFF, 16).rightJustified(2, '0').toUpper() + "\n";
}

class ZxtLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZXTFlash = &dlg;
        ModuleList = &list;
        for (int a : {1, 4})
            withObjBoot(a, [](ObjSetBootLoader &b) { b.clearFaults(); });
        ASSERT_TRUE(waitUntil([&] {
            list.ScanLogOn();
            return list.modules().size() >= 3;
        }, 10000));
        dlg.SetModuleList(&list);
        dlg.SetNoModuleList(0);
        image = makeImage(QStringLiteral("objplain"));
        programFrames();
    }
    void TearDown() override
    {
        dlg.hide();
        ModuleList = nullptr;
        ZXTFlash = nullptr;
        forgetShownModules();
    }
    // One run in mode 3 (program, Button1) or 4 (compare, Button2) on a module; the texts shown.
    RunRecord run(int address, const QString &file, int mode = 3,
                  const std::function<void(LoaderDialog &, const QString &)> &onText = {})
    {
        waitUntilRestarted(address);
        dlg.SetCanId(idOf(address));
        dlg.hide();
        dlg.show();
        return runLoader(dlg, file, 60000, onText, [&] { mode == 3 ? dlg.Button1Click() : dlg.Button2Click(); });
    }
    // A module the last run restarted takes no command until it is back in its application (its start
    // commands would go unanswered on a slow machine).
    static void waitUntilRestarted(int address) { EXPECT_TRUE(waitUntilObjSetModulesRestarted({address})); }
    bool messageRed() const { return dlg.Message->palette().color(QPalette::WindowText) == QColor(Qt::red); }

    TCANComunicator list;
    TZXTFlash dlg;
    QString image;
};

}  // namespace

TEST(ObjSetChunker, CutsLinesIntoEchoChunks)
{
    struct Case {
        std::string piece;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"S1130000\n", {"S1130", "000\n"}},           // lone LF: the line ends with the last chunk
        {"abcde\r\n", {"abcde", "\r\n"}},             // 5 characters, then CR LF alone
        {"abcd\r\n", {"abcd\r\n"}},                   // up to 4 characters followed by CR LF
        {"\r\n", {"\r\n"}},
        {"S9030000FC", {"S9030", "000FC"}},           // last piece without line end
        {"abcdefg", {"abcde", "fg"}},
        {std::string(79, '1'), std::vector<std::string>(15, "11111")},
    };
    for (const Case &c : cases) {
        auto chunks = chunksOf(c.piece);
        if (c.piece.size() == 79) {
            ASSERT_EQ(chunks.size(), 16u);
            EXPECT_EQ(chunks.back(), "1111");
            chunks.pop_back();
        }
        EXPECT_EQ(chunks, c.chunks) << c.piece;
    }
    // A line longer than 79 characters is two pieces.
    const auto pieces = splitPieces(std::string(82, 'A') + "\r\nS9\n");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 79u);
    EXPECT_EQ(pieces[1], "AAA\r\n");
    EXPECT_EQ(hvcontrol::firmware::objset::errorText(0x97), QStringLiteral("ERROR S19_GENERAL_PROJECT_VERSION"));
    EXPECT_TRUE(hvcontrol::firmware::objset::errorText(0x99).isEmpty());
    EXPECT_TRUE(hvcontrol::firmware::objset::isErrorCode(0x90) && hvcontrol::firmware::objset::isErrorCode(0x99) && !hvcontrol::firmware::objset::isErrorCode(0x85) &&
                !hvcontrol::firmware::objset::isErrorCode(0x81));
}

TEST_F(ZxtLoader, ProgramsThenComparesAndWritesTheCompareLog)
{
    const RunRecord rec = run(1, image);
    const auto frames = programFrames();
    const ObjSetSent sent = objSetSent(frames, idOf(1));
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("Ready81")));
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("programming")));
    const QStringList tail = rec.texts.mid(rec.texts.size() - 4);
    EXPECT_EQ(tail, (QStringList{"PostFlash!", "Programmed!", "Restart of the HV module!", "Finished!"}));
    EXPECT_EQ(rec.last, QStringLiteral("Finished!"));
    ASSERT_GE(sent.commands.size(), 4u);
    EXPECT_EQ(sent.commands.front(), 0x00);
    EXPECT_EQ(sent.commands[1], 0x03);
    EXPECT_EQ(sent.count(0x06), 1);
    EXPECT_EQ(sent.commands.back(), 0x09);
    withObjBoot(1, [](ObjSetBootLoader &b) {
        EXPECT_TRUE(b.flashValid());
        EXPECT_EQ(b.image(), imageBytes());
        EXPECT_EQ(b.restarts(), 1);
    });
    // The other modules were acknowledged, the target not; the target is marked selected.
    const auto acks = acknowledgements(frames);
    EXPECT_GE(acks.count(idOf(3)), 1u);
    EXPECT_GE(acks.count(idOf(4)), 1u);
    EXPECT_EQ(acks.count(idOf(1)), 0u);
    for (auto *e : list.modules())
        if (e->Mod24f && e->Mod24f->GetIdentifier() == idOf(1))
            EXPECT_EQ(e->Selected, 1);
    EXPECT_EQ(dlg.ProgressBar1->value(), dlg.ProgressBar1->maximum());
    EXPECT_TRUE(dlg.Address->text().startsWith(QStringLiteral("0x")));
    // LF lines: the log holds the file as echoed.
    EXPECT_EQ(readAll(QStringLiteral("HEX/S19comp.txt")), readAll(image));

    // Compare the same file with CR LF line ends: verified, and the log gets plain line ends (truncated).
    const QString crlf = editedCopy(image, QStringLiteral("objcrlf.hex"), [](QByteArray &t) { t.replace("\n", "\r\n"); });
    const RunRecord cmp = run(1, crlf, 4);
    const ObjSetSent sentCmp = objSetSent(programFrames(), idOf(1));
    EXPECT_TRUE(cmp.texts.contains(QStringLiteral("comparing")));
    EXPECT_TRUE(cmp.texts.contains(QStringLiteral("Veryfied!")));
    EXPECT_FALSE(cmp.texts.contains(QStringLiteral("Programmed!")));
    EXPECT_EQ(cmp.last, QStringLiteral("Finished!"));
    // (The module may still be restarting from the first run: then the second 0x00 is answered.)
    EXPECT_EQ(sentCmp.count(0x04), 1);
    EXPECT_EQ(sentCmp.count(0x03), 0);
    EXPECT_EQ(sentCmp.count(0x06), 0);
    EXPECT_EQ(readAll(QStringLiteral("HEX/S19comp.txt")), readAll(image));
}

TEST_F(ZxtLoader, LongLinesCrLfAndAFinalLineWithoutLineEnd)
{
    // One record of 82 characters (two pieces), CR LF line ends, the S9 record without line end.
    QByteArray text = srecLine(0x2000, QByteArray(36, '\x5A'));
    text.replace("\n", "\r\n");
    // 20 characters: the CR LF after them travels alone.
    text += srecLine(0x2024, QByteArray("\x01\x02\x03\x04\x05", 5)).replace("\n", "\r\n");
    text += "S9030000FC";
    const QString file = editedCopy(image, QStringLiteral("objlong.hex"), [&](QByteArray &t) { t = text; });
    const RunRecord rec = run(4, file);
    const ObjSetSent sent = objSetSent(programFrames(), idOf(4));
    EXPECT_TRUE(rec.programmed()) << rec.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rec.last, QStringLiteral("Finished!"));
    EXPECT_EQ(dlg.ProgressBar1->maximum(), 4);  // 79 + 5 characters, the second record, the S9 piece
    EXPECT_EQ(dlg.ProgressBar1->value(), 4);
    // The last chunks of the S9 piece, and a CR LF that follows five characters travels alone.
    ASSERT_GE(sent.chunks.size(), 2u);
    EXPECT_EQ(sent.chunks.back(), "000FC");
    EXPECT_NE(std::find(sent.chunkLengths.begin(), sent.chunkLengths.end(), 4), sent.chunkLengths.end());
    withObjBoot(4, [](ObjSetBootLoader &b) {
        EXPECT_EQ(b.image().size(), 41u);
        EXPECT_EQ(b.image().at(0x2023), 0x5A);
        EXPECT_EQ(b.image().at(0x2028), 0x05);
    });
}

// An adapter may report a length above 8 (a data length code of 9..15 still carries 8 bytes): an echo
// of six characters reported that way is read as its 8 bytes and matches.
namespace {
PFN_ReadfCan g_readfCan = nullptr;
PFN_ReadfBuff g_readfBuff = nullptr;
CanBool overlong(CanBool got, CanMsg *msg)
{
    if (got && msg->len == 8 && msg->data[0] == 0x15 && msg->data[1] == 0x00)
        msg->len = 12;
    return got;
}
CanBool readfCanOverlong(uint16_t *id, CanMsg *msg, char *time) { return overlong(g_readfCan(id, msg, time), msg); }
CanBool readfBuffOverlong(uint16_t *id, CanMsg *msg, char *time) { return overlong(g_readfBuff(id, msg, time), msg); }
}  // namespace

TEST_F(ZxtLoader, EchoFramesLongerThanEightAreReadAsEight)
{
    // 14 characters a line: the chunks are 5, 5, then 4 with CR LF (an echo frame of 8 bytes).
    QByteArray text = srecLine(0x3000, QByteArray("\x12\x34", 2)).replace("\n", "\r\n");
    text += srecLine(0x3002, QByteArray("\x56\x78", 2)).replace("\n", "\r\n");
    text += "S9030000FC\r\n";
    const QString file = editedCopy(image, QStringLiteral("objecho.hex"), [&](QByteArray &t) { t = text; });
    g_readfCan = Communication->ReadfCan;
    g_readfBuff = Communication->ReadfBuff;
    Communication->ReadfCan = readfCanOverlong;
    Communication->ReadfBuff = readfBuffOverlong;
    const RunRecord rec = run(4, file);
    Communication->ReadfCan = g_readfCan;
    Communication->ReadfBuff = g_readfBuff;
    const ObjSetSent sent = objSetSent(programFrames(), idOf(4));
    EXPECT_TRUE(rec.programmed()) << rec.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(rec.texts.contains(QStringLiteral("Time Out")));
    EXPECT_NE(std::find(sent.chunkLengths.begin(), sent.chunkLengths.end(), 8), sent.chunkLengths.end());
    withObjBoot(4, [](ObjSetBootLoader &b) {
        EXPECT_EQ(b.image().size(), 4u);
        EXPECT_EQ(b.image().at(0x3003), 0x78);
    });
}

TEST_F(ZxtLoader, ErrorCodesRepeatTheLineAndShowTheirText)
{
    struct Case {
        uint8_t code;
        QString text;  // empty: none shown
    };
    for (const Case &c : {Case{0x92, "ERROR S19_CHECKSUM"}, Case{0x90, {}}, Case{0x91, {}}, Case{0x99, {}}}) {
        withObjBoot(4, [&](ObjSetBootLoader &b) {
            b.failLine = 2;
            b.failCode = c.code;
            b.failTimes = 1;
        });
        bool redAfterError = false;
        const RunRecord rec = run(4, image, 3, [&](LoaderDialog &d, const QString &t) {
            if (!c.text.isEmpty() && t == c.text)
                redAfterError = d.Message->palette().color(QPalette::WindowText) == QColor(Qt::red);
        });
        const ObjSetSent sent = objSetSent(programFrames(), idOf(4));
        EXPECT_TRUE(rec.programmed()) << int(c.code);
        EXPECT_EQ(rec.last, QStringLiteral("Finished!"));
        int errorTexts = 0;
        for (const QString &t : rec.texts)
            errorTexts += t.startsWith(QStringLiteral("ERROR"));
        EXPECT_EQ(errorTexts, c.text.isEmpty() ? 0 : 1) << int(c.code);
        if (!c.text.isEmpty())
            EXPECT_TRUE(redAfterError);
        withObjBoot(4, [&](ObjSetBootLoader &b) {
            // The second line was judged twice: first the injected code, then accepted.
            ASSERT_GE(b.verdicts().size(), 3u);
            EXPECT_EQ(b.verdicts()[1].second, c.code);
            EXPECT_EQ(b.verdicts()[2].first, b.verdicts()[1].first);
            EXPECT_EQ(b.verdicts()[2].second, 0x85);
            EXPECT_EQ(b.image(), imageBytes());
            b.failLine = 0;
        });
        EXPECT_EQ(sent.commands.back(), 0x09);
        // The line sent twice is logged once.
        EXPECT_EQ(readAll(QStringLiteral("HEX/S19comp.txt")), readAll(image)) << int(c.code);
    }
}

TEST_F(ZxtLoader, ADifferingLineInCompareEndsRedWithoutVerifyAndRestartsTheModule)
{
    ASSERT_TRUE(run(1, image).programmed());
    // Line 3 of the copy carries other bytes.
    QByteArray differing;
    const QString other = editedCopy(image, QStringLiteral("objdiff.hex"), [&](QByteArray &t) {
        QList<QByteArray> lines = t.split('\n');
        const uint16_t address = uint16_t(lines[2].mid(4, 4).toUInt(nullptr, 16));
        const int bytes = int(lines[2].mid(2, 2).toUInt(nullptr, 16)) - 3;
        differing = srecLine(address, QByteArray(bytes, '\x44')).trimmed();
        lines[2] = differing;
        t = lines.join('\n');
    });
    programFrames();
    forgetWaitingInBootLoader(idOf(1));
    const RunRecord rec = run(1, other, 4);
    const ObjSetSent sent = objSetSent(programFrames(), idOf(1));
    EXPECT_FALSE(rec.texts.contains(QStringLiteral("Veryfied!")));
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("ERROR S19_COMPARE")));
    // A compare leaves the flash as it was: the module is restarted as after a Cancel, not left waiting for
    // a load that would erase it.
    EXPECT_EQ(sent.count(0x09), 1);
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("Restart of the HV module!")));
    EXPECT_TRUE(rec.last.startsWith(QStringLiteral("Finished! Line 3 failed 21 times (ERROR S19_COMPARE)")))
        << rec.last.toStdString();
    EXPECT_FALSE(rec.last.contains(QStringLiteral("boot loader"))) << rec.last.toStdString();
    EXPECT_TRUE(messageRed());
    // The differing line went out 21 times.
    withObjBoot(1, [&](ObjSetBootLoader &b) {
        EXPECT_TRUE(b.flashValid());
        int compareErrors = 0;
        for (const auto &[line, code] : b.verdicts())
            if (code == 0x96) {
                ++compareErrors;
                EXPECT_EQ(QByteArray::fromStdString(line).trimmed(), differing);
            }
        EXPECT_EQ(compareErrors, 21);
    });
    // Back in its application with the image it had; the read paths were never told to leave it alone.
    EXPECT_FALSE(waitingInBootLoader(idOf(1)).has_value());
    EXPECT_TRUE(waitUntil([] {
        bool app = false;
        withObjBoot(1, [&](ObjSetBootLoader &b) { app = !b.active(); });
        return app;
    }));
    withObjBoot(1, [](ObjSetBootLoader &b) { EXPECT_EQ(b.image(), imageBytes()); });
}

TEST_F(ZxtLoader, BootLoaderCaseRunsWithoutStartExchangeOrAcknowledgements)
{
    withObjBoot(2, [](ObjSetBootLoader &b) { EXPECT_TRUE(b.active()); });
    // The module announces itself from its boot loader.
    bool seen = false;
    EXPECT_TRUE(waitUntil([&] {
        for (const auto &e : takeTrace())
            seen |= e.sent && e.frame.id == idOf(2) && e.frame.len == 2 && e.frame.data[0] == 0x15 && e.frame.data[1] == 0x99;
        return seen;
    }, 5000));
    dlg.SetNoModuleList(1);
    programFrames();
    const RunRecord rec = run(2, image);
    const auto frames = programFrames();
    const ObjSetSent sent = objSetSent(frames, idOf(2));
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("Ready")));
    EXPECT_FALSE(rec.texts.contains(QStringLiteral("Ready81")));
    ASSERT_FALSE(sent.commands.empty());
    EXPECT_EQ(sent.commands.front(), 0x03);
    EXPECT_EQ(sent.count(0x00), 0);
    EXPECT_TRUE(acknowledgements(frames).empty());
    EXPECT_TRUE(rec.programmed());
    // Restarted into its application: it logs on again.
    EXPECT_TRUE(waitUntil([] {
        bool app = false;
        withObjBoot(2, [&](ObjSetBootLoader &b) { app = !b.active(); });
        return app;
    }));
}

TEST_F(ZxtLoader, AnAnnouncementMidExchangeIsAnswered)
{
    // Echoes 5 ms late keep the exchange going while module 4 announces itself (every 100 ms) from the
    // moment the GUI shows the ready reply. On a loaded machine that text can reach the GUI so late that
    // the announcement falls after the exchange: what is judged is an announcement the bus carried between
    // the exchange's frames, so such a run is made again (at most three runs).
    bench().bus->withDevice<ObjSetBootModule>(0, [](ObjSetBootModule &m) { m.faults.answerDelayMs = 5; });
    bool inside = false, ackedAfter = false;
    for (int attempt = 0; attempt < 3 && !inside; ++attempt) {
        takeTrace();
        const RunRecord rec = run(1, image, 3, [&](LoaderDialog &, const QString &t) {
            if (t == QStringLiteral("Ready81"))
                bench().bus->withDevice<ObjSetBootModule>(3, [](ObjSetBootModule &m) { m.restartLogOn(); });
        });
        EXPECT_TRUE(rec.programmed());
        const auto trace = takeTrace();
        std::optional<size_t> firstExchange, announced, lastExchange;
        for (size_t i = 0; i < trace.size(); ++i) {
            const hvsim::Frame &f = trace[i].frame;
            if (!trace[i].sent && (f.id & ~1u) == idOf(1)) {
                firstExchange = firstExchange.value_or(i);
                lastExchange = i;
            }
            if (trace[i].sent && firstExchange && !announced && f.id == idOf(4) && f.len == 3 && f.data[0] == 0xD8)
                announced = i;
        }
        inside = announced && *announced < *lastExchange;
        if (inside)
            for (size_t i = *announced + 1; i < trace.size(); ++i)
                ackedAfter |= !trace[i].sent && trace[i].frame.id == idOf(4) && trace[i].frame.len == 2 &&
                              trace[i].frame.data[0] == 0xD8 && trace[i].frame.data[1] == 0x01;
    }
    bench().bus->withDevice<ObjSetBootModule>(0, [](ObjSetBootModule &m) { m.faults.answerDelayMs = 0; });
    programFrames();
    ASSERT_TRUE(inside) << "module 4 never announced itself during an exchange";
    // Answered during the exchange: acknowledged after its announcement, and so logged on.
    EXPECT_TRUE(ackedAfter);
    bool acked = false;
    bench().bus->withDevice<ObjSetBootModule>(3, [&](ObjSetBootModule &m) { acked = m.acknowledged(); });
    EXPECT_TRUE(acked);
}

TEST_F(ZxtLoader, FaultsNeverEndInProgrammedUnlessTheModuleIs)
{
    struct Case {
        const char *name;
        std::function<void(ObjSetBootLoader &)> fault;
        bool programmed;
        bool flashValid;  // a module that never took the mode command keeps its old firmware
        const char *lastStarts;
    };
    const std::vector<Case> cases = {
        {"missing echo once", [](ObjSetBootLoader &b) { b.noEcho = 4; }, true, true, "Finished!"},
        {"wrong echo once", [](ObjSetBootLoader &b) { b.badEcho = 4; }, true, true, "Finished!"},
        {"missing verdict once", [](ObjSetBootLoader &b) { b.noVerdict = 2; }, true, true, "Finished!"},
        {"no ready reply", [](ObjSetBootLoader &b) { b.noReady = true; }, false, true, "Finished! No ready reply"},
        {"silence after 2 lines", [](ObjSetBootLoader &b) { b.silentAfter = 2; }, false, false,
         "Finished! Line 3 failed 21 times (Time Out)"},
        {"power loss after 3 lines", [](ObjSetBootLoader &b) { b.powerOffAfter = 3; }, false, false,
         "Finished! Line 4 failed 21 times (Time Out)"},
        {"wrong device", [](ObjSetBootLoader &b) { b.project = "OTHER"; }, false, false,
         "Finished! Line 1 failed 21 times (ERROR S19_GENERAL_PROJECT_VERSION)"},
    };
    const QString withS0 = editedCopy(image, QStringLiteral("objs0.hex"), [](QByteArray &t) { t.prepend(s0Line("ZXT-24")); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        withObjBoot(4, c.fault);
        programFrames();
        const RunRecord rec = run(4, withS0);
        const ObjSetSent sent = objSetSent(programFrames(), idOf(4));
        bool valid = false;
        withObjBoot(4, [&](ObjSetBootLoader &b) { valid = b.flashValid(); });
        EXPECT_EQ(rec.programmed(), c.programmed);
        EXPECT_EQ(valid, c.flashValid);
        EXPECT_TRUE(rec.last.startsWith(QLatin1String(c.lastStarts))) << rec.last.toStdString();
        EXPECT_TRUE(messageRed());
        if (std::string(c.name) == "no ready reply") {
            EXPECT_EQ(sent.count(0x00), 2);
            EXPECT_EQ(sent.commands.back(), 0x09);
            EXPECT_TRUE(rec.texts.contains(QStringLiteral("Restart of the HV module!")));
        } else if (!c.programmed) {
            EXPECT_EQ(sent.count(0x09), 0);
        }
        // Clear the fault; a module that lost power comes back in its boot loader and announces.
        bench().bus->withDevice<ObjSetBootModule>(3, [&](ObjSetBootModule &m) {
            m.bootLoader().clearFaults();
            if (!valid) {
                m.setPowered(false);
                m.setPowered(true);
            }
        });
        if (!valid) {
            // What the start-up hand-off does: the start command, then the loader without a module list.
            ASSERT_TRUE(waitUntil([] {
                bool announcing = false;
                withObjBoot(4, [&](ObjSetBootLoader &b) { announcing = b.announcing(); });
                return announcing;
            }));
            char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
            CanMsg start{};
            start.len = 2;
            start.data[0] = 0x15;
            Communication->Write2Can(idOf(4), &start, time);
            dlg.SetNoModuleList(1);
            EXPECT_TRUE(run(4, withS0).programmed());
            dlg.SetNoModuleList(0);
        }
        ASSERT_TRUE(waitUntil([] {
            bool app = false;
            withObjBoot(4, [&](ObjSetBootLoader &b) { app = !b.active(); });
            return app;
        }));
    }
}

TEST_F(ZxtLoader, ACorruptFileOrNoFileSendsNothing)
{
    const QString bad = editedCopy(image, QStringLiteral("objbad.hex"), [](QByteArray &t) { t[5] = 'X'; });
    // Data behind the end record (two files joined), and a device node picked under "all files".
    const QString joined = editedCopy(image, QStringLiteral("objjoined.hex"), [](QByteArray &t) { t += t; });
    const QString devNode = QStringLiteral("/dev/zero");
    for (const QString &file : {bad, QString(), joined, devNode}) {
        programFrames();
        dlg.SetCanId(idOf(4));
        dlg.hide();
        dlg.show();
        const RunRecord rec = runLoader(dlg, file);
        EXPECT_TRUE(objSetSent(programFrames(), idOf(4)).commands.empty());
        EXPECT_TRUE(rec.last.startsWith(QStringLiteral("Finished! "))) << rec.last.toStdString();
        if (file == joined) {
            EXPECT_TRUE(rec.last.contains(QStringLiteral("data record after the end record"))) << rec.last.toStdString();
        }
        if (file == devNode) {
            EXPECT_TRUE(rec.last.endsWith(QStringLiteral("not a regular file"))) << rec.last.toStdString();
        }
        EXPECT_TRUE(messageRed());
        EXPECT_EQ(dlg.fname->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
}

// Cancel: a module whose flash is intact (cancelled in the start exchange, after it took 0x1500, or while
// comparing) is restarted into its application; once programming began it stays in its boot loader.
// The start-exchange rows press Cancel while the worker pauses between two polls (seen through the wait
// observer, so that no machine is too slow for it); in the second the ready reply is there when the pause
// ends: the program command must not follow it.
TEST_F(ZxtLoader, CancelRestartsOnlyAModuleWhoseFlashIsIntact)
{
    struct Case {
        const char *name;
        int mode;
        bool inStartPause;  // Cancel during the start exchange's first pause
        bool readyInPause;  // the ready reply arrives during that pause
        QString cancelOn;   // else Cancel when this text is shown
        int restarts;
    };
    const std::vector<Case> cases = {
        {"start exchange", 3, true, false, {}, 1},
        {"start exchange, ready after the pause", 3, true, true, {}, 1},
        {"compare", 4, false, false, QStringLiteral("comparing"), 1},
        {"programming", 3, false, false, QStringLiteral("programming"), 0},
    };
    struct ObserverOff {
        ~ObserverOff() { setLoaderWaitObserver({}); }
    } observerOff;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int startsBefore = 0, restartsBefore = 0;
        withObjBoot(4, [&](ObjSetBootLoader &b) {
            b.noReady = c.inStartPause;
            b.noVerdict = c.inStartPause ? 0 : 2;  // the run is still in its lines when Cancel arrives
            startsBefore = b.starts();
            restartsBefore = b.restarts();
        });
        waitUntilRestarted(4);
        forgetWaitingInBootLoader(idOf(4));  // a run of an earlier test may have left it there
        programFrames();
        dlg.SetCanId(idOf(4));
        dlg.hide();
        dlg.show();
        bench().prompt.answerFile(image);
        dlg.OpenBtnClick();
        std::atomic<bool> pressed{false};
        // The worker, about to pause, waits here until the GUI thread (the timer below) has pressed Cancel;
        // the hand-over is through this atomic alone, which the race detector sees.
        enum { Running, AtPause, CancelPressed };
        std::atomic<int> pause{Running};
        QTimer presser;
        presser.setInterval(1);
        QObject::connect(&presser, &QTimer::timeout, &dlg, [&] {
            if (pause.load() == AtPause) {
                dlg.CancelBtnClick();
                pause.store(CancelPressed);
            }
        });
        if (c.inStartPause) {
            presser.start();
            setLoaderWaitObserver([&](int ms, WaitKind kind) {
                if (ms != 10 || kind != WaitKind::Sleep || pressed.exchange(true))
                    return;
                pause.store(AtPause);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (pause.load() != CancelPressed && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (c.readyInPause)
                    bench().bus->node().inject(hvsim::Frame::make(idOf(4), {0x15, 0x81}));
            });
        }
        bool ended = false;
        auto e = QObject::connect(&dlg, &LoaderDialog::runFinished, [&] { ended = true; });
        auto m = QObject::connect(&dlg, &LoaderDialog::messageShown, [&](const QString &t) {
            if (t == c.cancelOn)
                dlg.CancelBtnClick();
        });
        c.mode == 3 ? dlg.Button1Click() : dlg.Button2Click();
        // Presses during the run start nothing.
        dlg.Button1Click();
        dlg.Button2Click();
        EXPECT_TRUE(waitUntil([&] { return ended; }, 30000));
        setLoaderWaitObserver({});
        presser.stop();
        QObject::disconnect(e);
        QObject::disconnect(m);
        EXPECT_EQ(pressed.load(), c.inStartPause);
        const ObjSetSent sent = objSetSent(programFrames(), idOf(4));
        EXPECT_EQ(sent.count(0x09), c.restarts);
        EXPECT_EQ(sent.count(0x06), 0);
        EXPECT_EQ(sent.count(0x03), c.inStartPause ? 0 : int(c.mode == 3));
        EXPECT_TRUE(dlg.Message->text().startsWith(QStringLiteral("Finished! Cancelled"))) << dlg.Message->text().toStdString();
        // Only a module left in its boot loader is said to be there.
        EXPECT_EQ(dlg.Message->text().endsWith(texts::kModuleStaysInLoader), c.restarts == 0) << dlg.Message->text().toStdString();
        // The start-up offers the load only after a power cycle: the text never promises it without one.
        if (c.restarts == 0) {
            EXPECT_TRUE(dlg.Message->text().contains(QStringLiteral("off and on"))) << dlg.Message->text().toStdString();
        }
        EXPECT_TRUE(messageRed());
        withObjBoot(4, [&](ObjSetBootLoader &b) {
            EXPECT_GT(b.starts(), startsBefore);
            EXPECT_EQ(b.restarts() - restartsBefore, c.restarts);
            // Restarted with its flash intact, it is back in its application.
            if (c.restarts) {
                EXPECT_TRUE(b.flashValid());
            }
            b.clearFaults();
        });
        // Only a module left in its boot loader is left alone by the read paths.
        EXPECT_EQ(waitingInBootLoader(idOf(4)).has_value(), c.restarts == 0);
        forgetWaitingInBootLoader(idOf(4));
        if (c.restarts) {
            EXPECT_TRUE(waitUntil([] {
                bool app = false;
                withObjBoot(4, [&](ObjSetBootLoader &b) { app = !b.active(); });
                return app;
            }));
        }
        // A press after the run starts a new one.
        EXPECT_TRUE(run(4, image).programmed());
    }
}

// With a USB adapter chosen, an echo that differs from its chunk is read again only after a pause of 1 ms;
// with a PCAN adapter at once.
TEST_F(ZxtLoader, TheUsbAdapterPausesAMillisecondAfterAnUnequalEcho)
{
    struct Hardware : CanHardwareService {
        explicit Hardware(int t) : type(t) {}
        uint16_t GetCANLine() const override { return 0; }
        int hardwareType() const override { return type; }
        int type;
    };
    std::atomic<int> pauses{0};
    setLoaderWaitObserver([&](int ms, WaitKind kind) {
        if (ms == 1 && kind == WaitKind::Sleep)
            ++pauses;
    });
    struct Restore {
        ~Restore()
        {
            setLoaderWaitObserver({});
            Services::setCanHardware(nullptr);
        }
    } restore;
    for (const auto &[type, usb] : std::vector<std::pair<int, bool>>{{Services::kLastPcanHardwareType + 1, true}, {3, false}}) {
        SCOPED_TRACE(type);
        Hardware hardware(type);
        Services::setCanHardware(&hardware);
        withObjBoot(4, [](ObjSetBootLoader &b) { b.badEcho = 3; });
        pauses = 0;
        const RunRecord rec = run(4, image);
        Services::setCanHardware(nullptr);
        withObjBoot(4, [](ObjSetBootLoader &b) { b.clearFaults(); });
        EXPECT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
        if (usb)
            EXPECT_GE(pauses.load(), 1);
        else
            EXPECT_EQ(pauses.load(), 0);
    }
}

// A line's verdict follows the echo of its last chunk at once (the simulated boot loader sends both in
// one step, so they reach the library together): it is taken in every line of many runs, never lost to
// a second-long wait, a time-out round and the line sent again. The loader reads the queue, then the
// adapter; when the receive thread queues the echo between the two, the direct read must not hand out
// the verdict ahead of it (the echo read would drop it). Slowed down by the race detector, that window
// opens now and then within these runs.
TEST_F(ZxtLoader, AVerdictRightBehindTheEchoIsNeverLost)
{
    ASSERT_TRUE(run(1, image).programmed());
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        const RunRecord rec = run(1, image, 4);
        ASSERT_TRUE(rec.texts.contains(QStringLiteral("Veryfied!"))) << rec.texts.join('|').toStdString();
        EXPECT_FALSE(rec.texts.contains(QStringLiteral("Time Out"))) << rec.texts.join('|').toStdString();
        int lines = 0;
        withObjBoot(1, [&](ObjSetBootLoader &b) {
            lines = int(b.verdicts().size());
            for (const auto &v : b.verdicts())
                EXPECT_EQ(v.second, 0x85);
        });
        EXPECT_EQ(lines, dlg.ProgressBar1->maximum()) << "each line judged once";
        EXPECT_EQ(dlg.ProgressBar1->value(), dlg.ProgressBar1->maximum());
    }
}

TEST_F(ZxtLoader, ACompareLogThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    QDir().mkpath(QStringLiteral("HEX"));
    QFile::remove(QStringLiteral("HEX/S19comp.txt"));
    QDir().mkpath(QStringLiteral("HEX/S19comp.txt"));  // a folder where the file should be
    const RunRecord rec = run(4, image);
    QDir().rmdir(QStringLiteral("HEX/S19comp.txt"));
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("The compare log HEX/S19comp.txt cannot be written!")));
    EXPECT_TRUE(rec.programmed());
    EXPECT_TRUE(rec.last.contains(QStringLiteral("compare log"))) << rec.last.toStdString();
}

// The long waits of an object-set run with one error code: 500 ms after it, then 10 s after post-flash,
// 3 s after "Programmed!" and 2 s after the restart command.
TEST_F(ZxtLoader, TheLongWaitsOfTheRunArePinned)
{
    withObjBoot(4, [](ObjSetBootLoader &b) {
        b.failLine = 2;
        b.failCode = 0x92;
        b.failTimes = 1;
    });
    WaitRecorder waits([](int ms, WaitKind) { return ms >= 100; });
    const RunRecord rec = run(4, image);
    withObjBoot(4, [](ObjSetBootLoader &b) { b.clearFaults(); });
    ASSERT_TRUE(rec.programmed()) << rec.texts.join('|').toStdString();
    EXPECT_EQ(waits.text(), QStringLiteral("500S 10000S 3000S 2000S"));
}
