// Every family's window against modules that answer late or lose answers, under the library's own answer
// time-out: a read whose answer came after the time-out, or never, is sent again silently, and a late answer
// is taken by that repeat, an answer to another read never; the values reach the window as from a module that
// answers at once, each in its own field, and no "Communication error!" box comes (the fixture fails the test
// on one).
#include "classicfixture.h"

#include "access/cancom.h"
#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"

#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"

#include <QLineEdit>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace hvcontrol;
using namespace classictest;

namespace {

// One family: its window, a module that answers at once and one of the same kind with the fault, and the
// fields of a read that is sent once, without a retry, by rule (a fault may leave them as without an answer).
struct Family {
    const char *name;
    const char *kind;  // the description's line after the address
    int healthy, faulty;
    ModuleWindow *(*window)();
    int ticks;  // a refresh pass over every channel
    std::vector<std::string> readOnce = {};
};

const Family kFamilies[] = {
    {"classic", "class=0 channels=16 vnom=3000 inom=1000 ramp=instant", 1, 2, [] { return static_cast<ModuleWindow *>(HV638xxx); }, 16},
    {"8-channel", "class=6 channels=8 vnom=3000 inom=3000 ramp=instant", 3, 4, [] { return static_cast<ModuleWindow *>(HV650xxx); }, 8},
    {"wide", "class=3 channels=8 vnom=3000 inom=4000 ramp=instant", 5, 6, [] { return static_cast<ModuleWindow *>(HV639xx3); }, 8},
    {"I/O card", "class=4 vnom=3000 inom=1000", 8, 9, [] { return static_cast<ModuleWindow *>(HV613xxx); }, 16},
    {"two-channel", "class=10 channels=2 vnom=3000 inom=3000", 10, 11, [] { return static_cast<ModuleWindow *>(HV720xxx); }, 2},
    // The extended ramp is read once; without its answer the window shows the plain ramp.
    {"two-channel high precision", "class=11 channels=2 vnom=4000 inom=3000", 12, 13,
     [] { return static_cast<ModuleWindow *>(HV736xxx); }, 2, {"Grad1", "Grad2"}},
    {"object-set", "class=21 channels=16 vnom=3000 inom=3000", 17, 18, [] { return static_cast<ModuleWindow *>(HV638xxxf); }, 16},
};

struct Fault {
    const char *name;
    const char *description;  // appended to the faulty modules' lines
};
void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

// 40 ms: past the 30 ms time-out, due about as the 10 ms pause before the repeat ends, when the repeat drains the
// queue: the repeat takes it there, or while it waits for its own answer.
// The answers it does not lose also come once more 30 ms later, unasked: a read repeated after a lost answer
// finds the copies of other reads' answers queued, and must take none of them for its own.
const Fault kFaults[] = {{"answers 40 ms late", "delay=40"},
                         {"loses every third answer and repeats the others", "dropevery=3 again=30"}};

std::string description(const Fault &fault)
{
    std::string d;
    for (const Family &f : kFamilies) {
        d += "module address=" + std::to_string(f.healthy) + " " + f.kind + "\n";
        d += "module address=" + std::to_string(f.faulty) + " " + f.kind + " " + fault.description + "\n";
    }
    return d;
}

// The window's fields by name and place, as the user reads them, but those named in skip.
std::map<std::string, std::string> fieldsOf(QWidget *w, const std::vector<std::string> &skip)
{
    std::map<std::string, std::string> out;
    int i = 0;
    for (QLineEdit *e : w->findChildren<QLineEdit *>()) {
        const std::string name = e->objectName().toStdString();
        // The module chooser's text names the module.
        if (!name.empty() && std::find(skip.begin(), skip.end(), name) == skip.end())
            out[name + '#' + std::to_string(i)] = e->text().toStdString();
        ++i;
    }
    return out;
}

// The fields whose texts differ, as "name: shown / expected".
std::vector<std::string> differences(const std::map<std::string, std::string> &shown,
                                     const std::map<std::string, std::string> &expected)
{
    std::vector<std::string> out;
    for (const auto &[name, text] : expected) {
        const auto it = shown.find(name);
        const std::string got = it == shown.end() ? "(no field)" : it->second;
        if (got != text)
            out.push_back(name + ": \"" + got + "\" / \"" + text + "\"");
    }
    return out;
}

class SlowBus : public ClassicFixture, public ::testing::WithParamInterface<Fault> {
protected:
    // Every channel measures other values than its neighbours, the same on both modules of a family: a value
    // shown in another channel's row differs from what the module that answers at once shows there.
    void measureApart()
    {
        bus->withDevices([](std::vector<hvsim::Device *> &all) {
            for (hvsim::Device *d : all)
                for (int ch = 0; ch < 16; ++ch) {
                    const auto volts = uint16_t(1000 + 377 * ch), current = uint16_t(20000 + 1313 * ch);
                    if (auto *m = dynamic_cast<hvsim::ClassicModule *>(d); m && ch < m->channels())
                        m->setMeasured(ch, volts, current);
                    else if (auto *card = dynamic_cast<hvsim::IoCard *>(d))
                        card->setMeasured(ch, volts, current);
                    else if (auto *nim = dynamic_cast<hvsim::Nim2Module *>(d); nim && ch < 3)
                        nim->setMeasured(ch, volts, current);
                }
        });
    }
    // Runs a refresh pass of w on the module at an address; returns the read requests the host sent it.
    int pass(ModuleWindow *w, int ticks, int address)
    {
        bus->node().takeTrace();
        ClassicFixture::ticks(w, ticks);
        int requests = 0;
        for (const auto &t : bus->node().takeTrace())
            requests += !t.sent && t.frame.id != 4 && ((t.frame.id >> 3) & 0x3F) == unsigned(address) && (t.frame.id & 1);
        return requests;
    }
};

TEST_P(SlowBus, ValuesReachEveryFamilysWindowThroughSilentRetries)
{
    startProgram(description(GetParam()));
    ASSERT_EQ(HVMainForm->GetCANComunicator()->modules().size(), 2 * std::size(kFamilies));
    measureApart();
    bus->node().setTracing(true);
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.name);
        ModuleWindow *w = openWindow(f.window(), f.healthy);
        const int asked = pass(w, f.ticks, f.healthy);
        const std::map<std::string, std::string> shown = fieldsOf(w, f.readOnce);
        const auto filled = std::count_if(shown.begin(), shown.end(), [](const auto &e) { return !e.second.empty(); });
        EXPECT_GE(filled, 4) << "the window shows too little to compare";
        openWindow(f.window(), f.faulty);
        // The same pass with the answers that went missing asked again.
        EXPECT_GT(pass(w, f.ticks, f.faulty), asked) << "no read was sent again";
        EXPECT_EQ(differences(fieldsOf(w, f.readOnce), shown), std::vector<std::string>{});
        w->close();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SlowBus, ::testing::ValuesIn(kFaults), [](const auto &info) {
    return std::string(info.param.description).substr(0, std::string(info.param.description).find('='));
});

}  // namespace
