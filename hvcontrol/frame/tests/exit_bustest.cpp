// The exit's ramp-down against the simulated modules: after "Yes" every module is read back once, and the modules
// that did not answer, whose switch-off did not go out, or whose channels are still on are named in one box that
// offers the way back; the modules a crate switch-off took out of the list are named while their crate cannot be
// shown off.
#include "busfixture.h"

#include "frame/systemcrate.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/mod24f.h"
#include "access/nim2std.h"

#include "families/classic.h"
#include "families/crate.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"

#include <set>

using namespace hvcontrol;
using namespace frametest;

namespace {

// One module of every family with a channel-on mask, a two-channel module, and a crate holding bank 2 (16-18).
const std::string kModules = "module address=1  class=0  channels=16 vnom=2000 inom=2000\n"
                             "module address=2  class=1  channels=8  vnom=3000 inom=3000\n"
                             "module address=4  class=6  channels=8  vnom=3000 inom=3000\n"
                             "module address=5  class=7  channels=8  vnom=4000 inom=2000\n"
                             "module address=8  class=4  channels=8  vnom=3000 inom=3000\n"
                             "module address=10 class=10 channels=2 vnom=3000 inom=3000\n"
                             "module address=16 class=20 channels=8  vnom=3000 inom=3000\n"
                             "module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
                             "crate address=0x10 sub=0x7F0 bank=2 banks=1\n";
constexpr size_t kCrateDevice = 8;
constexpr int kModuleCount = 8;
const QString kLeftBox = QStringLiteral("These modules may still carry high voltage:");

// The library's send entry refusing every frame to one identifier, as it refuses a frame its full send queue
// cannot take.
struct FullQueue {
    static inline PFN_Write2Can library = nullptr;
    static inline uint16_t refused = 0;
    static CanBool write(uint16_t idWord, CanMsg *msg, char *time)
    {
        if ((idWord & 0x7F8) == refused)
            return 0;
        return library(idWord, msg, time);
    }
};

class ExitBus : public BusFixture {
protected:
    // Puts channels on in every module: the channel-on mask, and a set voltage on both channels of the two-channel
    // module.
    void switchEverythingOn()
    {
        for (TCANComunicator::ModList *e : HVMainForm->GetCANComunicator()->modules()) {
            access::CommandObject *o = e->object();
            if (auto *nim = dynamic_cast<access::THVNIM2Std *>(o)) {
                for (uint8_t ch : {1, 2}) {
                    nim->SetChannel(ch);
                    access::HVValue v;
                    v.value = 100;
                    nim->SetVoltage(v);
                    nim->StartVoltageChange();
                }
            } else {
                setOnMask<access::THVModul16Std, access::THVModul24SHP, access::THVModul8Std, access::THVModul244SHP,
                          access::THVModulIOStd, access::THVMod24f>(o, 0xFF);
            }
        }
    }
    // Addresses of the simulated modules with a channel on (a set voltage on a two-channel module).
    std::set<int> modulesOn()
    {
        std::set<int> on;
        bus->withDevices([&](std::vector<hvsim::Device *> &all) {
            for (hvsim::Device *d : all) {
                bool channelOn = false;
                if (auto *c = dynamic_cast<hvsim::ClassicModule *>(d))
                    channelOn = c->onMask() != 0;
                else if (auto *io = dynamic_cast<hvsim::IoCard *>(d))
                    channelOn = io->onMask() != 0;
                else if (auto *o = dynamic_cast<hvsim::ObjectSetModule *>(d))
                    for (int ch = 0; ch < o->channelCount(); ++ch)
                        channelOn = channelOn || (o->channel(ch).control & 0x0008);
                else if (auto *n = dynamic_cast<hvsim::Nim2Module *>(d))
                    channelOn = n->setVoltage(1) + n->setVoltage(2) != 0;
                if (channelOn)
                    on.insert(static_cast<hvsim::ModuleBase *>(d)->address());
            }
        });
        return on;
    }
    QString nameAt(int address) const
    {
        for (TCANComunicator::ModList *e : HVMainForm->GetCANComunicator()->modules())
            if (int((e->object()->moduleIdentifier() & 0x1F8) >> 3) == address)
                return e->Name;
        return {};
    }
    template <class Fn>
    void withModule(int address, Fn fn)
    {
        bus->withDevices([&](std::vector<hvsim::Device *> &all) {
            for (hvsim::Device *d : all)
                if (auto *m = dynamic_cast<hvsim::ModuleBase *>(d); m && m->address() == address)
                    fn(*m);
        });
    }
    // Exit -> "Yes"; the box of modules left on, if one comes, gets `atLeft`. Its lines, one per module named.
    QStringList exitWithYes(unsigned atLeft)
    {
        QStringList named;
        prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
            if (r.caption == kExitQuestion && r.text.trimmed().isEmpty())
                return platform::Yes;
            if (r.text.startsWith(kLeftBox)) {
                named = r.text.mid(kLeftBox.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                named.removeLast();  // the question
                return atLeft;
            }
            ADD_FAILURE() << "unexpected box \"" << r.caption.toStdString() << "\": " << r.text.toStdString();
            return platform::noQuestionsPrompt().message(r);
        });
        HVMainForm->ToolButton4Click();
        prompts.setMessageHandler({});
        return named;
    }
};

}  // namespace

// Channels on in every family; then a lost crate (its modules silent), a module that takes no command, and a frame
// the adapter's full queue refuses: "Yes" names each of those modules, and "No" goes back to the program with its
// list. Everything answering again, "Yes" ends the program without a box and every output is off.
TEST_F(ExitBus, YesNamesEachModuleThatDidNotAnswerRefusedAFrameOrStaysOn)
{
    connect(kModules, kModuleCount);
    switchEverythingOn();
    ASSERT_TRUE(waitFor([&] { return modulesOn().size() == size_t(kModuleCount); }, 3000))
        << ::testing::PrintToString(modulesOn());
    for (int address : {16, 17})
        withModule(address, [](hvsim::ModuleBase &m) { m.faults.silent = true; });
    bus->withDevice<hvsim::CrateUnit>(kCrateDevice, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    for (int address : {4, 10})
        withModule(address, [](hvsim::ModuleBase &m) { m.faults.ignoreWrites = true; });
    FullQueue::library = access::Communication->Write2Can.library();
    FullQueue::refused = uint16_t(0x200 | 2 << 3);
    access::Communication->Write2Can = &FullQueue::write;

    const QSet<QString> expected{nameAt(16) + QStringLiteral(": did not answer"),
                                 nameAt(17) + QStringLiteral(": did not answer"),
                                 nameAt(4) + QStringLiteral(": channels still on"),
                                 nameAt(10) + QStringLiteral(": channels still on"),
                                 nameAt(2) + QStringLiteral(": its switch-off was not sent")};
    const QStringList named = exitWithYes(platform::No);
    access::Communication->Write2Can = FullQueue::library;
    EXPECT_EQ(QSet<QString>(named.begin(), named.end()), expected) << named.join(QLatin1Char('|')).toStdString();
    // Back to the program: its list and window stay.
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 0);
    ASSERT_NE(HVMainForm->GetCANComunicator(), nullptr);
    EXPECT_EQ(HVMainForm->moduleList()->count(), kModuleCount);

    for (int address : {16, 17})
        withModule(address, [](hvsim::ModuleBase &m) { m.faults.silent = false; });
    bus->withDevice<hvsim::CrateUnit>(kCrateDevice, [](hvsim::CrateUnit &c) { c.faults.silent = false; });
    for (int address : {4, 10})
        withModule(address, [](hvsim::ModuleBase &m) { m.faults.ignoreWrites = false; });
    access::Communication->SetCanTimeOut(30);
    EXPECT_EQ(exitWithYes(platform::No), QStringList{});
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 1);
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
    std::set<int> on;
    EXPECT_TRUE(waitFor([&] { return (on = modulesOn()).empty(); }, 3000)) << ::testing::PrintToString(on);
}

// The modules a crate switch-off took out of the list are not ramped down by the exit: they are named while their
// crate does not answer its power state, and not once it answers off.
TEST_F(ExitBus, ModulesOfACrateSwitchedOffAreNamedWhileTheCrateCannotBeShownOff)
{
    connect(kModules, kModuleCount);
    CrateContr->GetCrate()->setPowerWaitMs(10);
    CrateContr->SetModuleList(HVMainForm->GetCANComunicator());
    CrateContr->FormActivate();
    const QString a = nameAt(16), b = nameAt(17);
    ASSERT_FALSE(a.isEmpty() || b.isEmpty());
    CrateContr->ToolButton2Click();
    ASSERT_EQ(HVMainForm->moduleList()->count(), kModuleCount - 2);
    bus->withDevice<hvsim::CrateUnit>(kCrateDevice, [](hvsim::CrateUnit &c) { EXPECT_FALSE(c.powerOn()); });

    bus->withDevice<hvsim::CrateUnit>(kCrateDevice, [](hvsim::CrateUnit &c) { c.faults.silent = true; });
    QStringList named = exitWithYes(platform::No);
    named.sort();
    QStringList expected{a + QStringLiteral(": its crate 0x7f0 did not answer"),
                         b + QStringLiteral(": its crate 0x7f0 did not answer")};
    expected.sort();
    EXPECT_EQ(named, expected);
    EXPECT_EQ(*HVMainForm->ExitConfirmed, 0);

    bus->withDevice<hvsim::CrateUnit>(kCrateDevice, [](hvsim::CrateUnit &c) { c.faults.silent = false; });
    access::Communication->SetCanTimeOut(30);
    EXPECT_EQ(exitWithYes(platform::No), QStringList{});
    EXPECT_EQ(HVMainForm->GetCANComunicator(), nullptr);
}
