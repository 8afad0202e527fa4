// The module health as a whole, walked at random: several modules of the default set (classic, NIM, object-set, the
// crate unit) lost, late, dropping every second answer or answering twice, changing at random moments, and a crate
// of them (classic, NIM, object-set and the crate unit) lost and back at once; the readers (pointer moves over the
// map, a hint on one module, the general-status tick, the watch, a module window, a user command, a profile save,
// the exit question, a loader's pause) in random order; every box answered at random. After every step the rules
// that hold whatever the order are checked. A fixed set of seeds runs in the suite; OVRA_HEALTHWALK_STEPS runs
// each seed longer and OVRA_HEALTHWALK_SEED runs one seed of its own.
#include "busfixture.h"

#include "access/ccommunication.h"
#include "access/crate.h"
#include "access/hvframes.h"
#include "access/requestcycle.h"
#include "access/pollers.h"
#include "access/requestpass.h"
#include "frame/modulelistport.h"
#include "frame/modulemap.h"
#include "frame/progressform.h"
#include "frame/systemcrate.h"
#include "service/firmware/pollerpause.h"
#include "ui/modulewindow.h"

#include <QDir>
#include <QtTest/QTest>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>

using namespace hvcontrol;
using frametest::waitFor;

namespace {

constexpr int kPeriodMs = 300;  // the general-status timer's and the watch's period
// The walk's own marker on the bus: an identifier no device uses and none answers.
constexpr uint16_t kMarkerId = 0x7FF;

enum class Fault { Healthy, Late30, Late40, Again, Lost, Late300, Drop };
const char *const kFaultNames[] = {"healthy", "30 ms late", "40 ms late", "answering twice", "lost", "300 ms late",
                                   "dropping answers"};
// Answers every request within 40 ms (an answer twice is still an answer in time).
bool answersInTime(Fault f) { return f == Fault::Healthy || f == Fault::Late30 || f == Fault::Late40 || f == Fault::Again; }

enum class Reader { Paint, Tick, Watch, Window, Command, Save, Exit, Pause, Wait, Hint };
const char *const kReaderNames[] = {"pointer moves", "general-status tick", "watch", "module window", "user command",
                                    "profile save", "exit question", "loader pause", "timers alone", "hint"};

// Readers that send on events of their own rather than on a timer.
enum class EventReader { CrateActivation, ObjectSetWindows, ProfileOpen };
constexpr unsigned kEventReaders = 3;
const char *const kEventReaderNames[] = {"crate controller activated", "object-set windows opened and closed",
                                         "profile open"};

// The devices the walk plays with (indices of the default set) and their addresses; -1 is the crate unit.
struct Played {
    size_t device;
    int address;
};
const Played kPlayed[] = {{0, 1}, {3, 4}, {8, 12}, {10, 17}, {11, 18}, {12, -1}};
// A crate of them lost and back at once: a classic module, a NIM module, an object-set module and the crate unit.
const size_t kCrateGroup[] = {1, 2, 3, 5};  // indices in kPlayed

// Nothing but a pause's holder sends while the pause is open: the library's sending entries, wrapped, note every
// frame that reaches them while a pause is open and no Own of its holder reaches the sending code (the walk's own
// markers aside). Any thread (refresh workers send too).
struct PauseStrays {
    static inline PFN_Write2Can write = nullptr;
    static inline PFN_WriteReadfCan request = nullptr;
    static inline std::mutex mutex;
    static inline std::vector<std::string> strays;
    static void note(const char *kind, uint16_t idWord)
    {
        if ((idWord & 0x7FF) == kMarkerId || access::PollerPause::gateOpen())
            return;
        std::ostringstream s;
        s << kind << " on 0x" << std::hex << idWord;
        const std::lock_guard lock(mutex);
        strays.push_back(s.str());
    }
    static CanBool writeNoted(uint16_t idWord, CanMsg *msg, char *time)
    {
        note("frame", idWord);
        return write(idWord, msg, time);
    }
    static CanBool requestNoted(uint16_t idWord, CanMsg *msg, char *time)
    {
        note("request", idWord);
        return request(idWord, msg, time);
    }
    // Wraps the bound table's entries (once per table); the strays met since the last call.
    static std::vector<std::string> take()
    {
        access::CCommunication *can = access::Communication;
        if (can && can->Write2Can.library() != &writeNoted) {
            write = can->Write2Can.library();
            request = can->WriteReadfCan.library();
            can->Write2Can = &writeNoted;
            can->WriteReadfCan = &requestNoted;
        }
        const std::lock_guard lock(mutex);
        return std::exchange(strays, {});
    }
};

class HealthWalk : public frametest::BusFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    void TearDown() override
    {
        prompts.setMessageHandler({});
        BusFixture::TearDown();
    }

    void start()
    {
        connect(frametest::defaultDescription(), 12);
        HVMainForm->StatusReadsEnabled = 1;
        HVMainForm->setGeneralStatusPeriod(kPeriodMs);
        HVMainForm->GesStatTimer->start(kPeriodMs);
        HVMainForm->WatchTimer->start(kPeriodMs);
        // A tick inside a box (of a profile save, a window, the exit question) is a watch pass that may ask nobody,
        // and a tick inside a pause reads nothing: only the passes run with no box and no pause open count as watch
        // periods.
        QObject::connect(HVMainForm->WatchTimer, &QTimer::timeout, HVMainForm, [this] {
            if (m_openBoxes == 0 && !access::PollerPause::active())
                ++m_watchTicks;
        });
        prompts.setMessageHandler([this](const platform::MessageRequest &r) { return onMessage(r); });
        // The crate unit is read once its window has chosen it (the scan), as the user meets it; the window's
        // own poll stays off.
        ASSERT_NE(CrateContr, nullptr);
        CrateContr->FormActivate();
        CrateContr->FormDeactivate();
        ASSERT_TRUE(CrateContr->hasCrate());
        for (const Played &p : kPlayed)
            m_faults[p.device] = {Fault::Healthy, 0, 0};
    }

    // The command object of a played device.
    access::CommandObject *objectOf(const Played &p) const
    {
        if (p.address < 0)
            return CrateContr ? CrateContr->GetCrate() : nullptr;
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
            if (int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord)) == p.address)
                return HVMainForm->moduleList()->entry(i).object;
        return nullptr;
    }
    int indexOfAddress(int address) const
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
            if (int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord)) == address)
                return i;
        return -1;
    }

    void setFault(const Played &p, Fault f)
    {
        const int againMs = int(m_rng() % 50) + 5;
        bus->withDevice<hvsim::Device>(p.device, [f, againMs](hvsim::Device &d) {
            d.faults = {};
            switch (f) {
            case Fault::Late30: d.faults.answerDelayMs = 30; break;
            case Fault::Late40: d.faults.answerDelayMs = 40; break;
            case Fault::Late300: d.faults.answerDelayMs = 300; break;
            case Fault::Again: d.faults.againMs = againMs; break;
            case Fault::Lost: d.faults.silent = true; break;
            case Fault::Drop: d.faults.dropEvery = 2; break;
            case Fault::Healthy: break;
            }
        });
        // With the simulator away from the bus no module answers, whatever it would do there.
        m_faults[p.device] = {m_busGone ? Fault::Lost : f, m_watchTicks, m_step};
        // Modules taken away in one step (a crate among them) stop answering together: one loss. A module of a crate
        // that announced itself lately may still have a log-on frame queued, which a drain takes as its answer after
        // the others were met: a loss of its own.
        // (A module answering 300 ms late answers now and then, by its log-on frames: no loss of the walk's.)
        if (m_faults[p.device].fault == Fault::Lost && !m_lossOf[p.device]) {
            const bool mayAnnounce = m_announcedAt >= 0 && m_step - m_announcedAt <= 3 &&
                                     std::count(std::begin(kCrateGroup), std::end(kCrateGroup), size_t(&p - kPlayed));
            m_lossOf[p.device] = m_busGone ? m_busLoss : mayAnnounce ? ++m_ownLoss : m_stepLoss;
        }
        if (m_trace)
            std::cout << "step " << m_step << ": module " << p.address << " " << kFaultNames[int(f)] << std::endl;
    }

    // The identifiers of the frames the program sent since the last look. A frame handed to the CAN library
    // reaches the simulator a little later (later still on a busy machine): the walk sends a marker through the
    // same library, which sends in order, and takes what the simulator heard before it.
    std::vector<uint32_t> hostFrames()
    {
        if (m_busGone)  // nobody hears them
            return {};
        // Each look's marker carries a number of its own: a marker of another look (one sent while the simulator was
        // away, which the bus repeats to it when it comes back) is no frame of the program's and ends no look.
        const uint8_t number = ++m_markers;
        CanMsg marker{};
        marker.len = 1;
        marker.data[0] = number;
        access::TimeText time;
        access::presetTime(time);
        // The walk's probe, no frame of the program's: it looks at the bus inside pauses as well, beside their gate.
        const PFN_Write2Can probe = access::Communication->Write2Can.library();
        probe(uint16_t(access::Services::canLine() << 12 | kMarkerId), &marker, time);
        std::vector<uint32_t> ids;
        ids.swap(m_nextLook);
        bool heard = false;
        const bool arrived = waitFor([&] {
            for (const auto &t : bus->node().takeTrace()) {
                if (t.sent)
                    continue;
                if ((t.frame.id & 0x7FF) == kMarkerId)
                    heard = heard || (t.frame.len == 1 && t.frame.data[0] == number);
                else
                    (heard ? m_nextLook : ids).push_back(t.frame.id);  // after the marker: the next look's
            }
            return heard;
        }, 10000);
        EXPECT_TRUE(arrived) << "the walk's marker never reached the simulator" << where();
        return ids;
    }
    static std::string idList(const std::vector<uint32_t> &ids)
    {
        std::ostringstream s;
        for (uint32_t id : ids)
            s << " " << std::hex << id;
        return s.str();
    }
    static bool sentTo(const std::vector<uint32_t> &ids, const access::CommandObject &o)
    {
        const uint16_t word = uint16_t(o.GetIdentifier() & 0x7FC);
        return std::any_of(ids.begin(), ids.end(), [word](uint32_t id) { return (id & 0x7FC) == word; });
    }

    // The played module with this identifier word; none for a module the walk does not play.
    const Played *playedWith(uint16_t key) const
    {
        for (const Played &p : kPlayed)
            if (const access::CommandObject *o = objectOf(p); o && o->GetIdentifier() == key)
                return &p;
        return nullptr;
    }

    // Every module (played or not) and the crate unit whose box is open now, by identifier word.
    std::vector<uint16_t> boxedKeys() const
    {
        std::vector<uint16_t> out;
        for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i)
            if (const access::CommandObject *o = HVMainForm->moduleList()->entry(i).object;
                o && o->health() == access::Health::BoxOpen)
                out.push_back(o->GetIdentifier());
        if (CrateContr && CrateContr->GetCrate()->health() == access::Health::BoxOpen)
            out.push_back(CrateContr->GetCrate()->GetIdentifier());
        return out;
    }

    // A box's or question's wait in its own modal loop, as the real one runs it: what fires meanwhile runs one
    // event-loop level deeper than the reader that asked, as a pass of its own.
    static void modalWait(int ms)
    {
        frametest::inOwnEventLoop([ms] { QTest::qWait(ms); });
    }

    unsigned onMessage(const platform::MessageRequest &r)
    {
        if (r.text == QLatin1String("Communication error!"))
            return onBox();
        if (r.buttons & platform::Cancel) {  // the exit question: open a while, then Cancel
            holdOpen([] {});
            return platform::Cancel;
        }
        if (r.buttons & platform::Yes)  // save the profile without the modules that did not answer?
            return m_rng() % 2 ? platform::Yes : platform::No;
        return platform::Ok;
    }

    // Keeps a box or question open for a moment, its loop running (timers fire inside), as a user reading it.
    template <typename F>
    void holdOpen(F &&during)
    {
        const bool pausing = m_pausing;
        m_pausing = true;  // the exit question pauses every poller
        hostFrames();
        const int before = m_boxes;
        modalWait(int(m_rng() % (2 * kPeriodMs)) + kPeriodMs);
        during();
        // Every pause holds every poller, the watch among them: nothing is sent and no box opens meanwhile.
        EXPECT_EQ(m_boxes, before) << "a box opened during a pause" << where();
        std::ostringstream sent;
        for (uint32_t id : hostFrames())
            sent << std::hex << " 0x" << id;
        EXPECT_EQ(sent.str(), "") << "frames sent during a pause" << where();
        m_pausing = pausing;
    }

    unsigned onBox()
    {
        EXPECT_EQ(m_openBoxes, 0) << "a second box over the first" << where();
        ++m_openBoxes;
        ++m_boxes;
        // Whose box it is, played module or not (a lost bus asks about whichever module it meets first).
        const std::vector<uint16_t> keys = boxedKeys();
        EXPECT_LE(keys.size(), 1u) << "two modules asked at once" << where();
        const std::optional<uint16_t> key = keys.empty() ? std::nullopt : std::optional<uint16_t>(keys.front());
        const Played *subject = key ? playedWith(*key) : nullptr;
        const bool repeat = key && key == m_lastRetried;
        if (subject) {
            const FaultAt f = m_faults[subject->device];
            EXPECT_FALSE(answersInTime(f.fault))
                << "module " << subject->address << ", " << kFaultNames[int(f.fault)] << ", asked a box" << where();
        }
        // One loss, one box, for as long as it lasts, whoever meets its modules and whenever (the user's own command
        // aside, and a Retry's box again, which is the same one): the modules the walk took away together, which have
        // not answered since. A box naming no played module belongs to the bus's loss while the bus is gone.
        const int loss = subject ? m_lossOf[subject->device] : m_busGone ? m_busLoss : 0;
        if (!access::RequestPass::command() && !repeat && loss) {
            ++m_lossBoxes[loss];
            EXPECT_LE(m_lossBoxes[loss], 1) << "a second box for one loss (module " << (subject ? subject->address : 0)
                                            << ")" << where();
        }
        // Any other reader but the user's own command asks only for a module it finds lost now: one lost since before
        // the last look, and then drawn not answering, asks the watch's box only.
        if (!access::RequestPass::watch() && !access::RequestPass::command() && subject && !repeat &&
            m_faults[subject->device].fault == Fault::Lost && m_faults[subject->device].sinceStep < m_step)
            EXPECT_TRUE(m_drawnBefore.count(subject->device) && m_drawnBefore[subject->device])
                << "module " << subject->address << " asked a box again outside the watch" << where();
        // Nothing is sent to a module while its box is open.
        hostFrames();
        modalWait(int(m_rng() % (2 * kPeriodMs)));
        if (subject)
            if (const access::CommandObject *o = objectOf(*subject)) {
                const std::vector<uint32_t> sent = hostFrames();
                EXPECT_FALSE(sentTo(sent, *o)) << "module " << subject->address << " asked during its box (frames"
                                               << idList(sent) << ")" << where();
            }
        static const unsigned answers[] = {platform::Abort, platform::Ignore, platform::Retry};
        unsigned answer = answers[m_rng() % 3];
        if (answer == platform::Retry && m_retriesInARow >= 2)
            answer = platform::Abort;
        m_retriesInARow = answer == platform::Retry ? m_retriesInARow + 1 : 0;
        m_lastRetried = answer == platform::Retry ? key : std::nullopt;
        // A Retry that brings its module back ends the loss: what still does not answer is met anew.
        if (answer == platform::Retry && loss)
            m_lossBoxes[loss] = 0;
        if (subject)
            m_answeredInStep.insert(subject->device);
        --m_openBoxes;
        return answer;
    }

    // What every module is drawn as now, for the next box's judgement.
    void noteDrawn()
    {
        for (const Played &p : kPlayed)
            if (const access::CommandObject *o = objectOf(p)) {
                m_drawnBefore[p.device] = access::drawnAnswering(o->health());
                // Seen answering: out of its loss (a loss it falls into later is a new one).
                if (o->health() == access::Health::Answering && m_faults[p.device].fault != Fault::Lost)
                    m_lossOf[p.device] = 0;
            }
    }

    void runReader(Reader r)
    {
        const Played &p = kPlayed[m_rng() % std::size(kPlayed)];
        switch (r) {
        case Reader::Paint:
            for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i) {
                const int a = int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord));
                HVMainForm->FormMouseMove(mapColumnX(a) + 2, mapBankY(a) + 6);
                HVMainForm->FormMouseMove(mapColumnX(a) + 60, mapBankY(a) + 20);
            }
            break;
        case Reader::Tick: HVMainForm->GesStatTimerTimer(); break;
        case Reader::Watch:
            HVMainForm->WatchTimerTimer();
            ++m_watchTicks;
            break;
        case Reader::Window: {
            if (p.address < 0)
                break;
            HVMainForm->FormMouseDown(mapColumnX(p.address) + 1, mapBankY(p.address) + 5, Qt::LeftButton);
            for (ModuleWindow *w : ModuleWindow::allWindows())
                if (const access::CommandObject *o = w->shownCommandObject();
                    o && w->isVisible() && int(access::moduleAddress(o->GetIdentifier())) == p.address) {
                    w->activateNow();
                    QTest::qWait(2 * kPeriodMs);
                    w->close();
                }
            break;
        }
        case Reader::Command: {
            const access::RequestPass command(access::RequestPass::Asking::Command);
            if (p.address < 0) {
                if (CrateContr)
                    CrateContr->GetCrate()->GetStatus();
            } else if (const int i = indexOfAddress(p.address); i >= 0) {
                HVMainForm->moduleList()->readStatus(i);
            }
            break;
        }
        case Reader::Save:
            prompts.answerFile(QDir::current().filePath(QStringLiteral("walk.prf")), 0);
            HVMainForm->Saveaprofile1Click();
            break;
        case Reader::Exit: EXPECT_FALSE(HVMainForm->ConfirmExit()); break;
        case Reader::Pause: {
            const firmware::PollerPause pause;
            // A user's read met inside the pause, which is not its holder's: it sends nothing.
            holdOpen([&] {
                const access::RequestPass command(access::RequestPass::Asking::Command);
                if (const int i = indexOfAddress(p.address); i >= 0)
                    HVMainForm->moduleList()->readStatus(i);
            });
            break;
        }
        case Reader::Wait: QTest::qWait(int(m_rng() % (2 * kPeriodMs))); break;
        case Reader::Hint:  // the pointer rests on one module, then leaves the map's cells
            if (p.address >= 0) {
                HVMainForm->FormMouseMove(mapColumnX(p.address) + 2, mapBankY(p.address) + 6);
                QTest::qWait(int(m_rng() % kPeriodMs));
                HVMainForm->FormMouseMove(mapColumnX(p.address) + 60, mapBankY(p.address) + 20);
            }
            break;
        }
    }

    // ---- Readers that send on events of their own, and the bus left by every other node ----

    // The crate controller activated (its network-management frames, the crate scan, the power state, then its
    // poll) and deactivated again; both object-set windows opened and closed (their bus-mode frames); a profile
    // opened, inside whose pause the crate controller and the object-set windows shown are activated again (as the
    // window manager does when a box closes) and one of them closed: nothing of theirs goes out during the pause.
    void runEventReader(EventReader r)
    {
        switch (r) {
        case EventReader::CrateActivation:
            CrateContr->FormActivate();
            QTest::qWait(int(m_rng() % (2 * kPeriodMs)) + kPeriodMs);
            CrateContr->FormDeactivate();
            break;
        case EventReader::ObjectSetWindows: openAndCloseObjectSetWindows(); break;
        case EventReader::ProfileOpen: {
            // The windows the window manager activates again when a box or the progress window closes: object-set
            // windows shown before the open, and the crate controller.
            std::vector<ModuleWindow *> shown;
            for (int address : {17, 18})
                if (ModuleWindow *w = openWindowOf(address))
                    shown.push_back(w);
            frametest::writeFile(QStringLiteral("walk-open.prf"), "[ModulAdr] 65535\n");
            prompts.answerFile(QDir::current().filePath(QStringLiteral("walk-open.prf")), 0);
            bool inside = false;
            // Inside the open's pause, between its writes (not inside one of its boxes, whose own look at the bus
            // this would take).
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (inside || m_openBoxes > 0 || !PForm->isVisible() || !access::PollerPause::active())
                    return;
                inside = true;
                const bool pausing = m_pausing;
                m_pausing = true;
                hostFrames();
                CrateContr->FormActivate();
                for (ModuleWindow *w : shown) {
                    w->activateNow();
                    QTest::qWait(int(m_rng() % kPeriodMs));
                }
                shown.back()->close();
                std::ostringstream sent;
                for (uint32_t id : hostFrames())
                    sent << std::hex << " 0x" << id;
                EXPECT_EQ(sent.str(), "") << "frames sent during a profile open's pause" << where();
                m_pausing = pausing;
            });
            poll.start();
            HVMainForm->Openaprofile1Click();
            poll.stop();
            // An open whose modules are all given up on, or all asked in boxes, waits nowhere else: nothing to look at.
            if (inside)
                ++m_profilePausesMet;
            // The activation asked inside the pause ran after it; the window's poll stays off, as the windows.
            CrateContr->FormDeactivate();
            for (ModuleWindow *w : shown)
                w->close();
            break;
        }
        }
    }
    void openAndCloseObjectSetWindows()
    {
        for (int address : {17, 18})
            if (ModuleWindow *w = openWindowOf(address)) {
                w->activateNow();
                QTest::qWait(int(m_rng() % kPeriodMs));
                w->close();
            }
    }

    // Now and then the simulator leaves the bus (as its process ends, serving the bus) and later comes back: while
    // it is away every played module counts as lost, and back they answer again.
    void maybeLeaveOrRejoinBus()
    {
        if (m_rng() % 12 != 0)
            return;
        if (m_busGone) {
            rejoinBus();
            return;
        }
        bus->node().stop();
        bus->stopServer();
        m_busGone = true;
        ++m_leaves;
        m_busLoss = m_stepLoss;
        for (const Played &p : kPlayed) {
            m_faults[p.device] = {Fault::Lost, m_watchTicks, m_step};
            if (!m_lossOf[p.device])
                m_lossOf[p.device] = m_busLoss;
        }
        if (m_trace)
            std::cout << "step " << m_step << ": the simulator left the bus" << std::endl;
    }
    void rejoinBus()
    {
        std::string error;
        m_busGone = false;
        ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error << where();
        for (const Played &p : kPlayed)
            setFault(p, Fault::Healthy);
        if (m_trace)
            std::cout << "step " << m_step << ": the simulator is back on the bus" << std::endl;
    }
    // The bus status never reads "OK" while no other node is on the bus to take the program's frames. The first time
    // the simulator leaves, it takes its bus server along: the program rejoins a bus it serves itself, where nothing
    // it sent was taken. Later only the node leaves the bus the program serves, and the program learns it as a real
    // controller does, by its next frame that nobody takes (the walk's marker, if the step sent nothing).
    void checkBusStatus()
    {
        if (!m_busGone)
            return;
        auto status = [] { return QString::fromLatin1(access::Communication->GetCanStatus(access::Services::canLine())); };
        if (m_leaves == 1)
            EXPECT_NE(status(), QLatin1String("OK")) << "the bus status reads OK on the bus the program rejoined alone"
                                                     << where();
        CanMsg marker{};
        access::TimeText time;
        access::presetTime(time);
        access::Communication->Write2Can(uint16_t(access::Services::canLine() << 12 | kMarkerId), &marker, time);
        EXPECT_TRUE(waitFor([&] { return status() != QLatin1String("OK"); }, 2000))
            << "the bus status reads OK with no other node on the bus to take a frame" << where();
    }

    // While a pause was open, only its holder sent.
    void checkOnlyTheHolderSentInPauses()
    {
        for (const std::string &stray : PauseStrays::take())
            ADD_FAILURE() << stray << " sent by another than the pause's holder while it was open" << where();
    }

    // The rules that hold after every step.
    void checkRules()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            if (!e.object)
                continue;
            const uint32_t colour = frametest::colourOf(e.name);
            const bool drawnBad = colour == fullMapColour(false, e.selected, true) ||
                                  colour == cachedMapColour(false, e.selected || e.highlighted);
            // The map's colour is the module's state: one that does not answer is never drawn good.
            if (!access::drawnAnswering(e.object->health()))
                EXPECT_TRUE(drawnBad) << e.name.toStdString() << " is " << access::healthName(e.object->health())
                                      << " but drawn good" << where();
        }
        for (const Played &p : kPlayed) {
            const FaultAt f = m_faults[p.device];
            const access::CommandObject *o = objectOf(p);
            // Answering every request in time since before the last whole watch period: drawn good (its state
            // answering), whatever its family and whatever its boxes were answered.
            if (o && answersInTime(f.fault) && m_watchTicks >= f.sinceTick + 2 && !access::CommandObject::busLost())
                EXPECT_TRUE(access::drawnAnswering(o->health()))
                    << "module " << p.address << ", " << kFaultNames[int(f.fault)] << " since watch tick "
                    << f.sinceTick << ", is " << access::healthName(o->health()) << where();
            // A first miss is no verdict: a module dropping every second answer, drawn answering when the step began,
            // is not given up by it unless the user answered its own box.
            if (o && f.fault == Fault::Drop && f.sinceStep < m_step && m_drawnBefore[p.device] &&
                !m_answeredInStep.count(p.device))
                EXPECT_TRUE(access::drawnAnswering(o->health()))
                    << "module " << p.address << ", dropping every second answer, is " << access::healthName(o->health())
                    << where();
        }
        m_answeredInStep.clear();
        noteDrawn();
    }

    // A module answering every request within 40 ms since before the last whole watch period is drawn good on the map
    // (the crate unit, which the map does not show, answering), whatever its family and whatever its boxes were
    // answered: back at the first read that reaches it, and at the latest by the watch.
    void checkDrawnGoodWithinAWatchPeriod()
    {
        for (const Played &p : kPlayed) {
            const FaultAt f = m_faults[p.device];
            const access::CommandObject *o = objectOf(p);
            if (!o || !answersInTime(f.fault) || m_watchTicks < f.sinceTick + 2)
                continue;
            if (p.address < 0) {
                EXPECT_TRUE(access::drawnAnswering(o->health()) && !access::CommandObject::busLost())
                    << "the crate unit, " << kFaultNames[int(f.fault)] << " since watch tick " << f.sinceTick << ", is "
                    << access::healthName(o->health()) << where();
                continue;
            }
            const int i = indexOfAddress(p.address);
            if (i < 0)
                continue;
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            const uint32_t colour = frametest::colourOf(e.name);
            EXPECT_TRUE(colour == fullMapColour(true, e.selected, true) ||
                        colour == cachedMapColour(true, e.selected || e.highlighted))
                << e.name.toStdString() << ", " << kFaultNames[int(f.fault)] << " since watch tick " << f.sinceTick
                << ", is drawn not good (" << access::healthName(o->health()) << ")" << where();
        }
    }

    std::string where() const
    {
        std::ostringstream s;
        s << " (seed " << m_seed << ", step " << m_step << ", " << m_reader << ")";
        return s.str();
    }

    void walk(unsigned seed, int steps)
    {
        m_seed = seed;
        m_rng.seed(seed);
        start();
        checkOnlyTheHolderSentInPauses();
        noteDrawn();
        for (m_step = 0; m_step < steps && !HasFailure(); ++m_step) {
            m_stepLoss = m_step + 1;
            // One or two modules change what they do at a random moment.
            for (int n = int(m_rng() % 3); n > 0; --n)
                setFault(kPlayed[m_rng() % std::size(kPlayed)], Fault(m_rng() % 7));
            // Now and then the crate is lost or back as a whole; back, it may have been powered up again: its modules
            // announce themselves until the log-on scan, run after the step's reader, takes them (any drain of the
            // reader may meet an announcement first).
            bool announced = false;
            if (m_rng() % 5 == 0) {
                const Fault f = m_rng() % 2 ? Fault::Lost : Fault::Healthy;
                for (size_t i : kCrateGroup)
                    setFault(kPlayed[i], f);
                if (f == Fault::Healthy && !m_busGone && m_rng() % 2) {
                    announced = true;
                    m_announcedAt = m_step;
                    for (size_t i : kCrateGroup)
                        bus->withDevice<hvsim::ModuleBase>(kPlayed[i].device,
                                                           [](hvsim::ModuleBase &m) { m.restartLogOn(); });
                    if (m_trace)
                        std::cout << "step " << m_step << ": the crate announces again" << std::endl;
                }
            }
            maybeLeaveOrRejoinBus();
            constexpr unsigned kReaders = std::size(kReaderNames);
            const unsigned pick = m_rng() % (kReaders + kEventReaders);
            m_reader = pick < kReaders ? kReaderNames[pick] : kEventReaderNames[pick - kReaders];
            if (m_trace)
                std::cout << "step " << m_step << ": " << m_reader << std::endl;
            if (pick < kReaders)
                runReader(Reader(pick));
            else
                runEventReader(EventReader(pick - kReaders));
            if (announced) {
                m_reader = "the log-on scan";
                HVMainForm->LogOnTimerTimer();
            }
            m_reader = "after the step";
            checkRules();
            checkDrawnGoodWithinAWatchPeriod();
            checkBusStatus();
            checkOnlyTheHolderSentInPauses();
        }
        if (HasFailure())
            std::cout << "health walk failed: seed " << seed << " at step " << m_step << std::endl;
        else
            std::cout << "health walk: seed " << seed << ", " << m_step << " steps passed, " << m_boxes << " boxes, "
                      << m_profilePausesMet << " profile opens looked into" << std::endl;
        // Every module healthy again: all come back within a watch period or two, and ask nothing.
        if (m_busGone)
            rejoinBus();
        for (const Played &p : kPlayed)
            setFault(p, Fault::Healthy);
        m_reader = "all healthy";
        auto notAnswering = [&] {
            std::ostringstream s;
            for (const Played &p : kPlayed)
                if (const access::CommandObject *o = objectOf(p); !o || !access::drawnAnswering(o->health()))
                    s << " module " << p.address << ": " << (o ? access::healthName(o->health()) : "gone");
            return s.str();
        };
        EXPECT_TRUE(waitFor([&] { return notAnswering().empty(); }, 10 * kPeriodMs))
            << "not answering:" << notAnswering() << where();
    }

    struct FaultAt {
        Fault fault = Fault::Healthy;
        int sinceTick = 0;
        int sinceStep = 0;
    };
    std::mt19937 m_rng;
    const bool m_trace = qEnvironmentVariableIsSet("OVRA_HEALTHWALK_TRACE");  // each step and fault to stdout
    unsigned m_seed = 0;
    int m_step = 0;
    const char *m_reader = "start";
    std::map<size_t, FaultAt> m_faults;
    std::map<size_t, bool> m_drawnBefore;
    std::vector<uint32_t> m_nextLook;  // frames heard after the last look's marker
    // The walk's losses: the modules it took away in one step (numbered by it), until each is seen answering again,
    // and the boxes each asked.
    std::map<size_t, int> m_lossOf;
    std::map<int, int> m_lossBoxes;
    int m_stepLoss = 0;
    int m_busLoss = 0;
    int m_ownLoss = 1 << 20;   // the losses of single modules, numbered apart from the steps'
    int m_announcedAt = -1;    // the step in which the crate last announced itself again
    std::set<size_t> m_answeredInStep;  // the devices whose own box was answered in this step
    std::optional<uint16_t> m_lastRetried;  // the identifier word of the last box answered Retry
    int m_retriesInARow = 0;
    int m_watchTicks = 0;  // watch passes that ran with no box open
    int m_openBoxes = 0;
    int m_boxes = 0;
    bool m_pausing = false;
    bool m_busGone = false;  // the simulator left the bus
    int m_leaves = 0;
    uint8_t m_markers = 0;  // the last look's marker number
    int m_profilePausesMet = 0;  // profile opens whose pause the walk looked into
};

int stepsPerSeed()
{
    const int steps = qEnvironmentVariableIntValue("OVRA_HEALTHWALK_STEPS");
    return steps > 0 ? steps : 16;
}

}  // namespace

TEST_P(HealthWalk, RulesHoldWhateverTheOrder) { walk(GetParam(), stepsPerSeed()); }

namespace {

// The default set split over two simulators on one bus, as two crates: the second (the object-set modules of bank 2
// and their crate unit) is switched off while the program runs.
class TwoCrates : public frametest::BusFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    void TearDown() override
    {
        prompts.setMessageHandler({});
        BusFixture::TearDown();
        second.stop();
    }
    hvsim::BusNode second;
};

}  // namespace

// A user who loses one crate of two and answers every box the same way, moving the pointer over the map between the
// ticks: one box for the loss whichever reader meets it first, and none after it for as long as the loss lasts; the
// first crate's modules are drawn good all along.
TEST_P(TwoCrates, ALostCrateAsksOneBoxForAsLongAsItLasts)
{
    const std::string all = frametest::defaultDescription();
    const size_t split = all.find("# Object-set modules");
    ASSERT_NE(split, std::string::npos);
    connect(all.substr(0, split), 12, [&] {
        std::string error;
        ASSERT_TRUE(second.addDevices(all.substr(split), &error)) << error;
        ASSERT_TRUE(second.start(bus->canbusName(), &error)) << error;
    });
    HVMainForm->StatusReadsEnabled = 1;
    HVMainForm->setGeneralStatusPeriod(kPeriodMs);
    HVMainForm->GesStatTimer->start(kPeriodMs);
    HVMainForm->WatchTimer->start(kPeriodMs);
    int watchTicks = 0;
    QObject::connect(HVMainForm->WatchTimer, &QTimer::timeout, HVMainForm, [&] { ++watchTicks; });
    std::vector<int> boxAt;  // the watch period of each box
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::NoButton;
        boxAt.push_back(watchTicks);
        return GetParam();
    });
    ASSERT_TRUE(waitFor([&] { return watchTicks >= 2; }, 10000));
    ASSERT_TRUE(boxAt.empty());
    second.stop();
    auto firstCrateGood = [&] {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            if (int(access::moduleAddress(e.idWord)) < 16 &&
                frametest::colourOf(e.name) == fullMapColour(false, e.selected, true))
                return false;
        }
        return true;
    };
    const int from = watchTicks;
    bool othersGood = true;
    while (watchTicks < from + 12) {
        for (int a : {1, 4, 16, 17, 18, 10})
            HVMainForm->FormMouseMove(mapColumnX(a) + 2, mapBankY(a) + 6);
        QTest::qWait(kPeriodMs / 2);
        QCoreApplication::processEvents();
        othersGood = othersGood && firstCrateGood();
    }
    EXPECT_EQ(boxAt.size(), 1u);
    EXPECT_TRUE(othersGood);
}

namespace {

// The bus status as the program reads it: the simulator that serves the bus leaves it (its process ended), and with
// it the only other node; the program rejoins a bus it now serves itself, alone. Its status never reads "OK" then,
// before it sends anything or after its frames went untaken; once the simulator is back, it reads "OK" at the first
// frame of the program's that the simulator takes (the one it still repeats), not at the program's next read.
class BusStatusTest : public frametest::BusFixture {
protected:
    static QString status()
    {
        const char *text = access::Communication->GetCanStatus(access::Services::canLine());
        return text ? QString::fromLatin1(text) : QString();
    }
    void TearDown() override
    {
        prompts.setMessageHandler({});
        BusFixture::TearDown();
    }
    int boxes = 0;
};

}  // namespace

TEST_F(BusStatusTest, ReadsOkOnlyWhileAnotherNodeTakesTheProgramsFrames)
{
    connect(frametest::defaultDescription(), 12);
    prompts.setMessageHandler([this](const platform::MessageRequest &r) {
        if (r.text != QLatin1String("Communication error!"))
            return unsigned(platform::NoButton);
        ++boxes;
        return unsigned(platform::Abort);
    });
    ASSERT_TRUE(waitFor([] { return status() == QLatin1String("OK"); }, 5000)) << status().toStdString();
    bus->node().stop();
    bus->stopServer();
    ASSERT_TRUE(waitFor([] { return status() != QLatin1String("OK"); }, 5000)) << "the connection's end is seen";
    QStringList seen;
    auto watchStatus = [&](int ms) {
        waitFor([&] {
            if (seen.isEmpty() || seen.back() != status())
                seen << status();
            return false;
        }, ms);
    };
    watchStatus(1500);  // rejoined, nothing sent yet
    HVMainForm->GesStatTimerTimer();  // the general-status tick: frames that nobody takes
    watchStatus(1500);
    EXPECT_FALSE(seen.contains(QStringLiteral("OK"))) << "alone on the bus: " << seen.join(QLatin1String(", ")).toStdString();
    ASSERT_EQ(seen.back(), QStringLiteral("BUSHEAVY")) << seen.join(QLatin1String(", ")).toStdString();
    EXPECT_GE(boxes, 1);
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([] { return status() == QLatin1String("OK"); }, 1000))
        << "the simulator back takes the frame the program repeats: " << status().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, TwoCrates, ::testing::Values(unsigned(platform::Abort), unsigned(platform::Ignore)));

INSTANTIATE_TEST_SUITE_P(Seeds, HealthWalk,
                         ::testing::ValuesIn([] {
                             const unsigned own = unsigned(qEnvironmentVariableIntValue("OVRA_HEALTHWALK_SEED"));
                             return own ? std::vector<unsigned>{own} : std::vector<unsigned>{7, 75, 1203, 4242, 606};
                         }()));
