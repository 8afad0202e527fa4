// Bench of the loader tests: hvsim on the test's own virtual bus, the real CAN library joined to it,
// scripted boxes, firmware images made with srec_cat, and a runner that drives a loader dialog.
#pragma once

#include "../../access/tests/testfakes.h"

#include "service/firmware/loaderdialog.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/hvframes.h"
#include "access/pollers.h"
#include "access/requestcycle.h"
#include "access/services.h"
#include "prompt/prompt.h"
#include "testsupport/testwait.h"
#include "testsupport/unaskedbox.h"
#include "support/spawnprogram.h"

#include "families/bootloader.h"
#include "families/objsetboot.h"
#include "hvsim/simbus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace loadertest {

using namespace hvcontrol::access;
using namespace hvcontrol::firmware;
using hvsim::BootLoader;

using hvtest::FakeTimer;

// The fakes register as pollers, as the program's timers and refresh workers do: a run's pause reaches them
// through the pollers' registry.
struct FakeTimerPoller : Poller {
    explicit FakeTimerPoller(TimerControl &t) : Poller(QStringLiteral("fake timer")), timer(t) {}
    bool running() const override { return timer.isEnabled(); }
    void turn() override {}
    bool hold() override
    {
        if (!timer.isEnabled())
            return false;
        timer.setEnabled(false);
        return true;
    }
    void resume() override { timer.setEnabled(true); }
    TimerControl &timer;
};

struct FakeWindow;
struct FakeWorkerPoller : Poller {
    explicit FakeWorkerPoller(FakeWindow &w) : Poller(QStringLiteral("fake worker")), window(w) {}
    bool running() const override;
    void turn() override {}
    bool hold() override;
    void resume() override;
    FakeWindow &window;
};

struct FakeWindow : ModuleWindowService {
    CommandObject *module = nullptr;
    FakeTimer timer;
    bool worker = false;
    int workerResumes = 0;
    CommandObject *GetModule() const override { return module; }
    TimerControl &TimerHVChRefresh() override { return timer; }
    void setStatusLabel1(const QString &, const QColor &) override {}
    bool pauseRefreshWorker() override
    {
        const bool ran = worker;
        worker = false;
        return ran;
    }
    void resumeRefreshWorker() override
    {
        worker = true;
        ++workerResumes;
    }
    // What a run asked the window to show, and whether it asked on the GUI thread.
    struct Shown {
        CommandObject *object;
        bool guiThread;
    };
    std::vector<Shown> shown;
    bool SetModule(CommandObject *object) override
    {
        shown.push_back({object, QThread::currentThread() == QCoreApplication::instance()->thread()});
        module = object;
        return true;
    }
    FakeTimerPoller timerPoller{timer};
    FakeWorkerPoller workerPoller{*this};
};

inline bool FakeWorkerPoller::running() const { return window.worker; }
inline bool FakeWorkerPoller::hold() { return window.pauseRefreshWorker(); }
inline void FakeWorkerPoller::resume() { window.resumeRefreshWorker(); }

struct FakeMain : MainWindowService, LogOnService {
    FakeTimer gesStat, logOn, readStat;
    int paints = 0;
    TimerControl &GesStatTimer() override { return gesStat; }
    void setStatLabel3(const QString &, std::optional<QColor>) override {}
    TimerControl &LogOnTimer() override { return logOn; }
    void setLogOnInterval(int) override {}
    TimerControl &ReadStatTimer() override { return readStat; }
    QString statLabel3Text() const override { return {}; }
    void closeMainWindow() override {}
    void paintModuleMap(bool) override { ++paints; }
    void paintModuleMapCached() override { ++paints; }
    FakeTimerPoller gesStatPoller{gesStat}, logOnPoller{logOn}, readStatPoller{readStat};
};

constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// One simulator and one initialised library for the whole test program.
class Bench : public ::testing::Environment {
public:
    static inline Bench *instance = nullptr;
    explicit Bench(std::string description) : m_description(std::move(description)) { instance = this; }

    void SetUp() override
    {
        const QByteArray tmp = qgetenv("OVRA_TEST_TMP");
        QDir().mkpath(QString::fromLocal8Bit(tmp));
        dir = std::make_unique<QTemporaryDir>(QString::fromLocal8Bit(tmp) + QStringLiteral("/work-XXXXXX"));
        ASSERT_TRUE(dir->isValid());
        QDir::setCurrent(dir->path());
        qputenv("OVRA_CONFIG_DIR", dir->path().toLocal8Bit());
        bus = std::make_unique<hvsim::SimBus>(m_description);
        ASSERT_TRUE(bus->ok()) << bus->error();
        CCommunication::Options options;
        options.folder = QString::fromLocal8Bit(qgetenv("OVRA_BIN_DIR"));
        options.exit = [](int) {};
        comm = std::make_unique<CCommunication>(QStringLiteral("libovrapcan.so"), options);
        ASSERT_TRUE(comm->bound());
        Communication = comm.get();
        char name[64] = "loaders";
        ASSERT_TRUE(comm->InitCan(0, 125, 0, name)) << name;
        platform::setPrompt(&prompt);
        platform::test::failOnUnaskedCommunicationError(prompt);
        Services::setMainWindow(&main);
        setLogOnService(&main);
        for (int i = 0; i < int(ModuleWindowId::Count); ++i)
            Services::setModuleWindow(ModuleWindowId(i), &windows[i]);
        setLoaderWaitScale(0.01);
        bus->node().setTracing(true);
    }

    void TearDown() override
    {
        hvtest::releaseTestBus("loaders", comm, bus);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<hvsim::SimBus> bus;
    std::unique_ptr<CCommunication> comm;
    platform::ScriptedPrompt prompt;
    FakeMain main;
    FakeWindow windows[int(ModuleWindowId::Count)];

private:
    std::string m_description;
};

inline Bench &bench() { return *Bench::instance; }

// The fake windows hold the module a run showed them; a test's module list frees its modules, so the
// windows drop them before it goes (a health notice queued by a run may reach them after the test).
inline void forgetShownModules()
{
    for (auto &w : bench().windows)
        w.module = nullptr;
}
struct ShownModulesForgotten {
    ~ShownModulesForgotten() { forgetShownModules(); }
};

// Holds the simulator's device thread for a while, as a loaded machine leaves it without a processor: the
// frames the program writes meanwhile wait for it in order, and its timed steps (a module's restart, its
// announcements) come late. start() returns once the hold has begun; the hold ends by itself.
class SimulatorHold {
public:
    SimulatorHold() = default;
    SimulatorHold(const SimulatorHold &) = delete;
    SimulatorHold &operator=(const SimulatorHold &) = delete;
    ~SimulatorHold()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void start(int ms)
    {
        if (m_thread.joinable())
            m_thread.join();
        m_thread = std::thread([ms] {
            bench().bus->withDevices([ms](std::vector<hvsim::Device *> &) {
                held() = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                held() = false;
            });
        });
        while (!held())
            std::this_thread::yield();
    }
    // While the simulator is held it takes no frame: its trace has nothing new.
    static std::atomic<bool> &held()
    {
        static std::atomic<bool> h{false};
        return h;
    }

private:
    std::thread m_thread;
};

// What the simulator traced since it was last asked; nothing while it is held (asking would wait for it).
inline std::vector<hvsim::BusNode::TraceEntry> simulatorTrace()
{
    if (SimulatorHold::held())
        return {};
    return bench().bus->node().takeTrace();
}

// The simulator's trace since the last call (frames a wait for the simulator took first included).
inline std::vector<hvsim::BusNode::TraceEntry> &keptTrace()
{
    static std::vector<hvsim::BusNode::TraceEntry> kept;
    return kept;
}
inline std::vector<hvsim::BusNode::TraceEntry> takeTrace()
{
    std::vector<hvsim::BusNode::TraceEntry> out;
    out.swap(keptTrace());
    for (auto &e : simulatorTrace())
        out.push_back(e);
    return out;
}

constexpr uint16_t kMarker = 0x7C0;  // no simulated device takes it

// Returns once the simulator has taken every frame the program wrote before the call: a marker the
// program writes comes after them on the bus. The command that ended the last run (a restart) may still
// be on its way otherwise, and a module looked at now would take it only after the next run began.
inline bool waitUntilSimulatorTookProgramFrames()
{
    TimeText time;
    presetTime(time);
    CanMsg marker{};
    marker.len = 1;
    marker.data[0] = 0x5A;
    Communication->Write2Can(kMarker, &marker, time);
    bool seen = false;
    return platform::test::waitPumping([&] {
        for (auto &e : simulatorTrace()) {
            if (!e.sent && e.frame.id == kMarker && e.frame.len == 1 && e.frame.data[0] == 0x5A)
                seen = true;
            else
                keptTrace().push_back(e);
        }
        return seen;
    }, 10000);
}

// Returns once the program has been handed every frame the simulator sent before the call, and drops those
// it had not read: a marker the simulator sends comes after them. An announcement that went out before the
// module's acknowledgement reached it is stale once the module is logged on, but a run would answer it.
inline bool dropFramesUnreadByProgram()
{
    bench().bus->node().inject(hvsim::Frame::make(kMarker, {0x5A}));
    return platform::test::waitPumping([] {
        uint16_t id = 0;
        CanMsg msg{};
        TimeText time;
        while (readQueuedFrame(id, msg, time))
            if ((id & 0x7FF) == kMarker)
                return true;
        return false;
    }, 10000);
}

// Before a run: the program's last frames taken (the restart that ended the last run among them) and none of
// the object-set modules at `addresses` still restarting; a start command would reach a restarting module unheard.
inline bool waitUntilObjSetModulesRestarted(const std::vector<int> &addresses)
{
    return waitUntilSimulatorTookProgramFrames() && platform::test::waitPumping([&] {
        bool restarting = false;
        for (int a : addresses)
            bench().bus->withDevice<hvsim::ObjSetBootModule>(size_t(a - 1), [&](hvsim::ObjSetBootModule &m) {
                restarting |= m.bootLoader().restarting();
            });
        return !restarting;
    }, 10000);
}

// Frames the program put on the bus since the last call.
inline std::vector<hvsim::Frame> programFrames()
{
    std::vector<hvsim::Frame> out;
    for (const auto &e : takeTrace()) {
        if (!e.sent)
            out.push_back(e.frame);
    }
    return out;
}

// Log-on acknowledgements the program sent, by identifier.
inline std::map<uint16_t, int> acknowledgements(const std::vector<hvsim::Frame> &frames)
{
    std::map<uint16_t, int> out;
    for (const auto &f : frames)
        if (f.len == 2 && f.data[0] == 0xD8 && f.data[1] == 0x01)
            ++out[f.id];
    return out;
}

// The boot-loader frames {0xFC, ...} the program sent to one identifier (entry or characters).
inline std::vector<hvsim::Frame> bootFrames(const std::vector<hvsim::Frame> &frames, uint16_t id)
{
    std::vector<hvsim::Frame> out;
    for (const auto &f : frames)
        if (f.id == id && f.len >= 2 && f.data[0] == 0xFC)
            out.push_back(f);
    return out;
}

// Puts a boot loader into the middle of a programming, between two records, as a run that stopped there
// would leave it: entry (on entryId), ready poll, erase and 'P' (on commandId) as the program sends them.
inline void leaveLoaderMidStream(uint16_t entryId, uint16_t commandId)
{
    bench().bus->node().inject(hvsim::Frame::make(entryId, {0xFC, 0xA5, 0x5A}));
    for (uint8_t b : {uint8_t(0x01), uint8_t('E'), uint8_t('P')})
        bench().bus->node().inject(hvsim::Frame::make(commandId, {0xFC, b}));
}

// The module or crate boot loader of device `index` of the description.
template <class Device>
void withBoot(size_t index, const std::function<void(BootLoader &)> &fn)
{
    bench().bus->withDevice<Device>(index, [&](Device &d) { fn(d.bootLoader()); });
}

// The object-set boot loader of the module at `address` (device index address - 1).
inline void withObjBoot(int address, const std::function<void(hvsim::ObjSetBootLoader &)> &fn)
{
    bench().bus->withDevice<hvsim::ObjSetBootModule>(size_t(address - 1),
                                                     [&](hvsim::ObjSetBootModule &m) { fn(m.bootLoader()); });
}

// The object-set loader's frames {0x15, ...} to one module: commands on its identifier, text chunks on
// identifier | 1.
struct ObjSetSent {
    std::vector<uint8_t> commands;    // data[1] of the command frames
    std::vector<std::string> chunks;  // the characters of the text chunks
    std::vector<uint8_t> chunkLengths;
    int count(uint8_t command) const { return int(std::count(commands.begin(), commands.end(), command)); }
};
inline ObjSetSent objSetSent(const std::vector<hvsim::Frame> &frames, uint16_t id)
{
    ObjSetSent s;
    for (const auto &f : frames) {
        if (f.len < 2 || f.data[0] != 0x15)
            continue;
        if (f.id == id && f.len == 2)
            s.commands.push_back(f.data[1]);
        if (f.id == (id | 1) && f.data[1] == 0x00) {
            s.chunks.emplace_back(reinterpret_cast<const char *>(&f.data[2]), f.len - 2);
            s.chunkLengths.push_back(f.len);
        }
    }
    return s;
}

// Holds the program's reads of the CAN library until a frame the test waits for has reached the library:
// while armed, a read of the program waits (10 s at most) until the library has received a frame that
// matches; the frames received until then are handed to the program's reads first, in order. So a frame
// that the simulator sent is pending at the program's next read however loaded the machine is.
class ReadGate {
public:
    using Match = std::function<bool(uint16_t id, const CanMsg &msg)>;
    ReadGate()
    {
        s_realBuff = Communication->ReadfBuff;
        s_realCan = Communication->ReadfCan;
        Communication->ReadfBuff = &ReadGate::readBuff;
        Communication->ReadfCan = &ReadGate::readCan;
    }
    ~ReadGate()
    {
        Communication->ReadfBuff = s_realBuff;
        Communication->ReadfCan = s_realCan;
        const std::lock_guard<std::mutex> hold(s_lock);
        s_match = {};
        s_held.clear();
    }
    ReadGate(const ReadGate &) = delete;
    ReadGate &operator=(const ReadGate &) = delete;
    // Any thread (the wait observer arms it on the worker).
    static void arm(Match match)
    {
        const std::lock_guard<std::mutex> hold(s_lock);
        s_match = std::move(match);
    }
    // Whether the awaited frame came (the gate disarmed itself).
    static bool passed()
    {
        const std::lock_guard<std::mutex> hold(s_lock);
        return !s_match;
    }

private:
    struct Held {
        uint16_t id;
        CanMsg msg;
    };
    static CanBool readBuff(uint16_t *id, CanMsg *msg, char *time) { return read(id, msg, time, s_realBuff); }
    static CanBool readCan(uint16_t *id, CanMsg *msg, char *time) { return read(id, msg, time, s_realCan); }
    static CanBool read(uint16_t *id, CanMsg *msg, char *time, CanBool (*real)(uint16_t *, CanMsg *, char *))
    {
        std::unique_lock<std::mutex> hold(s_lock);
        if (s_match) {
            const uint16_t line = *id;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (s_match && std::chrono::steady_clock::now() < until) {
                Held h{line, CanMsg{}};
                if (s_realBuff(&h.id, &h.msg, time) || ((h.id = line), s_realCan(&h.id, &h.msg, time))) {
                    s_held.push_back(h);
                    if (s_match(h.id, h.msg))
                        s_match = {};
                } else {
                    hold.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    hold.lock();
                }
            }
        }
        if (!s_held.empty()) {
            *id = s_held.front().id;
            *msg = s_held.front().msg;
            s_held.pop_front();
            return 1;
        }
        hold.unlock();
        return real(id, msg, time);
    }
    static inline std::mutex s_lock;
    static inline Match s_match;
    static inline std::deque<Held> s_held;
    static inline PFN_ReadfBuff s_realBuff = nullptr;
    static inline PFN_ReadfCan s_realCan = nullptr;
};

// Polls cond (events processed) until it holds or ms pass.
inline bool waitUntil(const std::function<bool()> &cond, int ms = 3000) { return platform::test::waitPumping(cond, ms); }

// Runs srec_cat with args and returns its exit code.
inline int srecCat(const QStringList &args)
{
    std::vector<std::string> argv;
    for (const QString &a : args)
        argv.push_back(a.toLocal8Bit().toStdString());
    const pid_t pid = platform::spawnProgram("srec_cat", argv);
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An image of `size` bytes at 0x1000 (bytes 0x11, 0x22, 0x33 repeated) with an optional header record
// at FE20 holding text and a zero byte; made by srec_cat, 16 data bytes per record, LF line ends.
struct ImageOptions {
    int size = 0x60;
    std::optional<std::string> header;  // text of the FE20 record
};
inline QString makeImage(const QString &name, const ImageOptions &o = {})
{
    QStringList args = {QStringLiteral("-generate"), QStringLiteral("0x1000"), QStringLiteral("0x%1").arg(0x1000 + o.size, 0, 16),
                        QStringLiteral("-repeat-data"), QStringLiteral("0x11"), QStringLiteral("0x22"), QStringLiteral("0x33")};
    if (o.header) {
        const QString bin = QDir::current().filePath(name + QStringLiteral(".header.bin"));
        QFile f(bin);
        f.open(QIODevice::WriteOnly);
        f.write(o.header->data(), qint64(o.header->size()));
        f.write("\0", 1);
        f.close();
        args << bin << QStringLiteral("-binary") << QStringLiteral("-offset") << QStringLiteral("0xFE20");
    }
    const QString out = QDir::current().filePath(name + QStringLiteral(".hex"));
    args << QStringLiteral("-disable=header") << QStringLiteral("-disable=data-count")
         << QStringLiteral("-execution-start-address=0x1000") << QStringLiteral("-o") << out
         << QStringLiteral("-Motorola") << QStringLiteral("-line-length=46");
    EXPECT_EQ(srecCat(args), 0);
    return out;
}

// The bytes the default image holds.
inline std::map<uint32_t, uint8_t> imageBytes(int size = 0x60)
{
    std::map<uint32_t, uint8_t> m;
    const uint8_t pattern[] = {0x11, 0x22, 0x33};
    for (int i = 0; i < size; ++i)
        m[uint32_t(0x1000 + i)] = pattern[i % 3];
    return m;
}

// One S1 record line (with its checksum) at address, holding data.
inline QByteArray srecLine(uint16_t address, const QByteArray &data)
{
    QByteArray body;
    body.append(char(address >> 8)).append(char(address)).append(data);
    unsigned sum = unsigned(body.size() + 1);
    for (char c : body)
        sum += uint8_t(c);
    return "S1" + QByteArray::number(body.size() + 1, 16).rightJustified(2, '0').toUpper() + body.toHex().toUpper() +
           QByteArray::number((~sum) & 0xFF, 16).rightJustified(2, '0').toUpper() + "\n";
}

// The part of a module's image that the default image fills (header records lie elsewhere).
inline std::map<uint32_t, uint8_t> dataPart(const std::map<uint32_t, uint8_t> &image, int size = 0x60)
{
    std::map<uint32_t, uint8_t> out;
    for (auto it = image.lower_bound(0x1000); it != image.end() && it->first < uint32_t(0x1000 + size); ++it)
        out.insert(*it);
    return out;
}

// A copy of a file with its text changed by fn.
inline QString editedCopy(const QString &path, const QString &name, const std::function<void(QByteArray &)> &fn)
{
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    QByteArray text = in.readAll();
    fn(text);
    const QString out = QDir::current().filePath(name);
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return out;
}

// Records the waits that runs ask for (through the wait observer) while it lives, those that `keep`
// accepts; text() writes them in order as "1000S 10S*3 2000C" (S sleep, C library delay; *n for n equal
// entries in a row), for a match against a pattern.
class WaitRecorder {
public:
    // keepText, when given, also records the status texts it accepts, in order with the waits, written
    // in quotes ("\"Programmed!\"").
    explicit WaitRecorder(std::function<bool(int ms, WaitKind kind)> keep,
                          std::function<bool(const QString &)> keepText = {})
        : m_keep(std::move(keep)), m_keepText(std::move(keepText))
    {
        setLoaderWaitObserver(
            [this](int ms, WaitKind kind) {
                if (!m_keep(ms, kind))
                    return;
                const std::lock_guard<std::mutex> hold(m_lock);
                m_waits.push_back(QString::number(ms) + (kind == WaitKind::Sleep ? u'S' : u'C'));
            },
            [this](const QString &text) {
                if (!m_keepText || !m_keepText(text))
                    return;
                const std::lock_guard<std::mutex> hold(m_lock);
                m_waits.push_back(QLatin1Char('"') + text + QLatin1Char('"'));
            });
    }
    ~WaitRecorder() { setLoaderWaitObserver({}); }
    WaitRecorder(const WaitRecorder &) = delete;
    WaitRecorder &operator=(const WaitRecorder &) = delete;

    QString text()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        QStringList out;
        for (size_t i = 0; i < m_waits.size();) {
            size_t n = 1;
            while (i + n < m_waits.size() && m_waits[i + n] == m_waits[i])
                ++n;
            QString w = m_waits[i];
            if (n > 1)
                w += QLatin1Char('*') + QString::number(n);
            out << w;
            i += n;
        }
        return out.join(QLatin1Char(' '));
    }

private:
    std::function<bool(int, WaitKind)> m_keep;
    std::function<bool(const QString &)> m_keepText;
    std::mutex m_lock;
    std::vector<QString> m_waits;  // "1000S", "2C", "\"text\""
};

// Whether text matches the whole of pattern (a regular expression).
inline bool matchesWhole(const QString &text, const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Drives one run of a loader dialog: chooses the file, presses Button1 (or runs `press`), records the
// status texts and waits for the end of the run and for the simulator to have taken all the run sent.
struct RunRecord {
    QStringList texts;
    QString last;
    bool programmed() const { return texts.contains(QStringLiteral("Programmed!")); }
};
inline RunRecord runLoader(LoaderDialog &dlg, const QString &file, int timeoutMs = 60000,
                           const std::function<void(LoaderDialog &, const QString &)> &onText = {},
                           const std::function<void()> &press = {})
{
    RunRecord rec;
    if (!dlg.isVisible())
        dlg.show();
    if (!file.isEmpty()) {
        bench().prompt.answerFile(file);
        dlg.OpenBtnClick();
    }
    auto c = QObject::connect(&dlg, &LoaderDialog::messageShown, [&](const QString &t) {
        rec.texts << t;
        if (onText)
            onText(dlg, t);
    });
    bool ended = false;
    auto e = QObject::connect(&dlg, &LoaderDialog::runFinished, [&] { ended = true; });
    if (press)
        press();
    else
        dlg.Button1Click();
    QElapsedTimer t;
    t.start();
    while (!ended && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!ended) {  // a stuck run must not run into the next test
        dlg.CancelBtnClick();
        dlg.waitForRunEnd();
    }
    QObject::disconnect(c);
    QObject::disconnect(e);
    EXPECT_TRUE(ended) << "run did not end";
    rec.last = dlg.Message->text();
    // The trace after the run holds all of it: a loaded machine's simulator takes the run's last frames (a
    // restart, a log-on round) only after the run's end.
    EXPECT_TRUE(waitUntilSimulatorTookProgramFrames());
    return rec;
}

}  // namespace loadertest
