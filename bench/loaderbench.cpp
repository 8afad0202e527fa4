// loaderbench: the classic loader's transfer of a 2 KiB image into a simulated module's boot loader,
// against a reference measured in the same run: 2 ms per character plus one bare round trip per record
// (a boot-loader command and its answer through the same library, with nothing else around it).
// Then the object-set loader's transfer of an 8 KiB image into a simulated object-set boot loader,
// against one bare round trip per chunk (a text chunk and its echo) plus one per line (a command and
// its reply code), both measured in the same run, before and after the transfer, and averaged.
//
//   loaderbench [--kib N] [--late MS] [--copies all|first]
//
// --kib: the classic image's size in KiB (default 2); --late: the simulated boot loader answers that
// many ms late (default 0); --copies: whether it answers every copy of a resent character or only the
// first (default all).
//
// Runs in this process on its own virtual bus with the library loaded from this program's folder; the
// loader's fixed waits of 100 ms and more are set to zero, so only the stream is timed. Prints only its
// figures, the ratio last.
#include "service/firmware/srecord.h"
#include "service/flashzxr.h"
#include "service/flashzxt.h"
#include "service/firmware/objsetsequence.h"

#include "access/ccommunication.h"
#include "access/modul24shp.h"
#include "access/services.h"
#include "families/classic.h"
#include "families/objsetboot.h"
#include "hvsim/simbus.h"
#include "prompt/prompt.h"
#include "support/paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace hvcontrol;
using namespace hvcontrol::access;

namespace {

constexpr int kAddress = 3;
constexpr uint16_t kId = 0x200 | kAddress << 3;
constexpr uint16_t kObjId = 0x200 | 5 << 3;

// One S1 record with its checksum.
std::string record(char type, uint16_t address, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> body = {uint8_t(address >> 8), uint8_t(address)};
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = unsigned(body.size() + 1);
    char buf[8];
    std::snprintf(buf, sizeof buf, "S%c%02X", type, unsigned(body.size() + 1));
    std::string out = buf;
    for (uint8_t b : body) {
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (~sum) & 0xFF);
    return out + buf;
}

// An image of size bytes at 0x1000 in 16-byte S1 records (64 KiB wrap round the 16-bit addresses), with
// its S9 record.
std::string image(uint32_t size)
{
    std::string text;
    for (uint32_t a = 0; a < size; a += 16) {
        std::vector<uint8_t> data(16);
        for (int i = 0; i < 16; ++i)
            data[size_t(i)] = uint8_t(a + i);
        text += record('1', uint16_t(0x1000 + a), data);
    }
    return text + record('9', 0x1000, {});
}

QString writeImage(const QTemporaryDir &dir, const QString &name, const std::string &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), qint64(text.size()));
    return path;
}

// Mean time of a boot-loader command and its answer, the library's calls alone.
double bareRoundTripMs(CCommunication &c, int rounds)
{
    using Clock = std::chrono::steady_clock;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        CanMsg msg{};
        msg.len = 2;
        msg.data[0] = 0xFC;
        msg.data[1] = 0x01;
        char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        const auto start = Clock::now();
        c.Write2Can(kId | 1, &msg, time);
        for (;;) {
            uint16_t id = 0;
            CanMsg in{};
            std::strcpy(time, "00:00:00.000");
            if ((c.ReadfBuff(&id, &in, time) || c.ReadfCan(&id, &in, time)) && id == (kId | 1) && in.len == 2)
                break;
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return total / rounds;
}

// Mean time of one frame to the object-set module and the first frame back that matches.
double objRoundTripMs(CCommunication &c, int rounds, uint16_t to, std::initializer_list<uint8_t> bytes,
                      const std::function<bool(const CanMsg &)> &matches)
{
    using Clock = std::chrono::steady_clock;
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        CanMsg msg{};
        for (uint8_t b : bytes)
            msg.data[msg.len++] = b;
        char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        const auto start = Clock::now();
        c.Write2Can(to, &msg, time);
        for (;;) {
            uint16_t id = 0;
            CanMsg in{};
            std::strcpy(time, "00:00:00.000");
            if ((c.ReadfBuff(&id, &in, time) || c.ReadfCan(&id, &in, time)) && id == kObjId && matches(in))
                break;
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return total / rounds;
}

// Drains what the module still sends (verdicts of the measuring chunks).
void drain(CCommunication &c)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint16_t id = 0;
    CanMsg in{};
    char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
    while (c.ReadfBuff(&id, &in, time) || c.ReadfCan(&id, &in, time))
        std::strcpy(time, "00:00:00.000");
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the figures go out: the offscreen platform's and the bus plugin's notes are dropped.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    qputenv("OVRA_CONFIG_DIR", dir.path().toLocal8Bit());

    int kib = 2, lateMs = 0;
    std::string copies = "all";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--kib")) kib = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--late")) lateMs = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--copies")) copies = args[i + 1].toStdString();
    }
    if (kib < 1 || kib > 64 || lateMs < 0 || (copies != "all" && copies != "first")) {
        std::fprintf(stderr, "usage: loaderbench [--kib 1..64] [--late ms] [--copies all|first]\n");
        return 2;
    }
    const std::string classicLine = "module address=3 class=2 release=3.02 boot=1 bootlate=" + std::to_string(lateMs) +
                                    " bootcopies=" + copies + "\n";
    hvsim::SimBus bus(classicLine + "module address=5 class=24 boot=1 objannounce=100000\n");
    if (!bus.ok()) {
        std::fprintf(stderr, "loaderbench: %s\n", bus.error().c_str());
        return 1;
    }
    CCommunication::Options options;
    options.exit = [](int) {};
    CCommunication comm(QStringLiteral("libovrapcan.so"), options);
    if (!comm.bound())
        return 1;
    Communication = &comm;
    char name[64] = "loaderbench";
    if (!comm.InitCan(0, 125, 0, name))
        return 1;
    platform::ScriptedPrompt prompt;
    platform::setPrompt(&prompt);

    // In 16-byte records.
    const std::string text = image(uint32_t(kib) * 1024);
    const QString path = writeImage(dir, QStringLiteral("bench.hex"), text);
    const firmware::SRecordFile parsed = firmware::SRecordFile::parse(text);
    size_t chars = 0;
    for (const auto &r : parsed.records())
        chars += r.text.size();
    const size_t records = parsed.records().size();

    // The module waits in its boot loader: the reference round trips first, then the loader's run.
    bus.withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &) {});
    const double rtt = bareRoundTripMs(comm, 200);
    firmware::setLoaderWaitScale(0.0);
    TZXRflash dlg;
    dlg.SetCanId(kId);
    dlg.show();
    dlg.SetBootMode(1);
    prompt.answerFile(path);
    dlg.OpenBtnClick();
    QElapsedTimer clock;
    qint64 started = -1, finished = -1;
    QObject::connect(&dlg, &firmware::LoaderDialog::messageShown, [&](const QString &t) {
        if (t == QStringLiteral("Ready?        ")) started = clock.elapsed();
        if (t == QStringLiteral("Programmed!")) finished = clock.elapsed();
    });
    // The GUI thread waits in its event loop as the program's does, not in a spinning poll that would
    // take a core from the worker and the bus.
    QEventLoop loop;
    QObject::connect(&dlg, &firmware::LoaderDialog::runFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    clock.start();
    dlg.Button1Click();
    loop.exec();
    if (started < 0 || finished < 0) {
        std::fprintf(stderr, "loaderbench: the transfer did not complete (%s)\n", qPrintable(dlg.Message->text()));
        return 1;
    }

    // Object-set: the module waits in its boot loader. The reference: bare round trips of a command
    // and its reply code, and (in program mode) of a 5-character chunk and its echo.
    // 8 KiB, so that the transfer lasts long enough (about a second) for a steady figure.
    const std::string objText = image(0x2000);
    const QString objPath = writeImage(dir, QStringLiteral("objset.hex"), objText);
    const std::vector<std::string> pieces = firmware::splitPieces(objText);
    size_t chunks = 0;
    for (const std::string &p : pieces)
        chunks += firmware::chunksOf(p).size();
    // The module's loader is entered (the start command, answered in either state) and put in program
    // mode, so that chunks are echoed.
    struct ObjReference {
        double line = 0, chunk = 0;
    };
    auto objReference = [&] {
        ObjReference r;
        r.line = objRoundTripMs(comm, 300, kObjId, {0x15, 0x00},
                                [](const CanMsg &m) { return m.len == 2 && m.data[0] == 0x15 && m.data[1] == 0x81; });
        CanMsg program{};
        program.len = 2;
        program.data[0] = 0x15;
        program.data[1] = 0x03;
        char time[OVRACAN_TIME_TEXT_SIZE] = "00:00:00.000";
        comm.Write2Can(kObjId, &program, time);
        r.chunk = objRoundTripMs(comm, 600, kObjId | 1, {0x15, 0x00, '1', '2', '3', '4', '5'},
                                 [](const CanMsg &m) { return m.len == 7 && m.data[0] == 0x15 && m.data[1] == 0x00; });
        drain(comm);
        return r;
    };
    // Taken before and after the run and averaged, so that a change of the machine's load during the
    // run weighs on both sides alike.
    const ObjReference before = objReference();
    TZXTFlash obj;
    obj.SetCanId(kObjId);
    obj.SetNoModuleList(1);
    obj.show();
    prompt.answerFile(objPath);
    obj.OpenBtnClick();
    qint64 objStarted = -1, objFinished = -1;
    QObject::connect(&obj, &firmware::LoaderDialog::messageShown, [&](const QString &t) {
        if (t == firmware::texts::kReady && objStarted < 0) objStarted = clock.elapsed();
        if (t == firmware::texts::kPostFlash) objFinished = clock.elapsed();
    });
    QObject::connect(&obj, &firmware::LoaderDialog::runFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    obj.Button1Click();
    loop.exec();
    // The module restarts after the run; its loader is entered again for the second reference.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drain(comm);
    const ObjReference after = objReference();
    const double lineRtt = (before.line + after.line) / 2;
    const double chunkRtt = (before.chunk + after.chunk) / 2;
    char done[64] = "loaderbench";
    comm.ReInitCanClient(0, done);
    Communication = nullptr;
    platform::setPrompt(nullptr);
    if (objStarted < 0 || objFinished < 0) {
        std::fprintf(stderr, "loaderbench: the object-set transfer did not complete (%s)\n", qPrintable(obj.Message->text()));
        return 1;
    }
    const double objMs = double(objFinished - objStarted);
    const double objReferenceMs = chunkRtt * double(chunks) + lineRtt * double(pieces.size());
    const double loaderMs = double(finished - started);
    const double referenceMs = 2.0 * double(chars) + rtt * double(records);
    std::printf("image: %zu records, %zu characters\n", records, chars);
    std::printf("bare round trip per record: %.3f ms\n", rtt);
    std::printf("reference (2 ms per character + round trip per record): %.0f ms\n", referenceMs);
    std::printf("loader transfer: %.0f ms\n", loaderMs);
    std::printf("ratio loader/reference: %.3f\n", loaderMs / referenceMs);
    std::printf("object-set image: %zu lines, %zu chunks\n", pieces.size(), chunks);
    std::printf("bare round trip per chunk: %.3f ms before the run, %.3f ms after; per line: %.3f ms, %.3f ms\n",
                before.chunk, after.chunk, before.line, after.line);
    std::printf("object-set reference (round trip per chunk + per line): %.0f ms\n", objReferenceMs);
    std::printf("object-set loader transfer: %.0f ms\n", objMs);
    std::printf("ratio object-set loader/reference: %.3f\n", objMs / objReferenceMs);
    return 0;
}
