// Binding of the CAN library: complete tables and the fatal texts for a missing library or export.
#include "access/ccommunication.h"

#include "prompt/prompt.h"

#include <gtest/gtest.h>

using namespace hvcontrol::access;

namespace {
// Binds CCommunication to small fake libraries and records what came of it. bind() installs a
// scripted prompt and an exit callback before constructing the object, so a fatal binding error
// returns to the test as message texts and an exit code instead of ending the process. The tests
// then compare that record for a complete library, missing exports, a missing file and a name with
// a folder part.
struct Outcome {
    bool bound;
    int exitCode;
    QStringList texts;
    QStringList captions;
    bool resetCan = false;
};

Outcome bind(const char *folder, const QString &file)
{
    platform::ScriptedPrompt prompt;
    platform::PromptGuard guard(&prompt);
    // Stays -1 if exit is never called, which sets that apart from the fatal path's code 0.
    int exitCode = -1;
    CCommunication::Options options;
    options.folder = QString::fromUtf8(folder);
    options.exit = [&](int code) { exitCode = code; };
    CCommunication c(file, options);
    Outcome o{c.bound(), exitCode, prompt.messageTexts(), {}, c.ResetCan != nullptr};
    for (const auto &m : prompt.messages())
        o.captions << m.caption;
    // The function table may be called only after a successful binding.
    if (c.bound()) {
        EXPECT_TRUE(c.ConnectCANHw2Driver(0));
        EXPECT_STREQ(c.GetDLLVer(), "fake 1.0");
        EXPECT_STREQ(c.GetCanStatus(0), "OK");
    }
    return o;
}
}  // namespace

TEST(Binding, CompleteLibraryWithoutResetCanBinds)
{
    const Outcome o = bind(FAKECAN_FULL_DIR, QStringLiteral("libfakecan.so"));
    EXPECT_TRUE(o.bound);
    EXPECT_EQ(o.exitCode, -1);
    EXPECT_TRUE(o.texts.isEmpty());
    // ResetCan is optional: its absence leaves a null pointer and raises no message.
    EXPECT_FALSE(o.resetCan);
}

TEST(Binding, MissingExportsEndTheProgramWithTheirMessageNames)
{
    struct Case {
        const char *folder;
        const char *text;
    } cases[] = {
        {FAKECAN_NOLOGON_DIR, "function CanLogOnLogOff has been not found!"},
        {FAKECAN_NOCONNECT_DIR, "function ConnectCanHw2Driver has been not found!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = bind(c.folder, QStringLiteral("libfakecan.so"));
        EXPECT_FALSE(o.bound);
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.texts, QStringList{QString::fromLatin1(c.text)});
        // The trailing space is part of the expected caption.
        EXPECT_EQ(o.captions, QStringList{QStringLiteral("Error ")});
    }
}

TEST(Binding, MissingLibraryNamesTheFile)
{
    const Outcome o = bind(FAKECAN_FULL_DIR, QStringLiteral("libovrascan.so"));
    EXPECT_FALSE(o.bound);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.texts, QStringList{QStringLiteral("The libovrascan.so has been not found")});
}

TEST(Binding, NeverLeavesTheProgramFolder)
{
    // A name with a folder part is cut to its file name: the library must come from the given folder.
    const Outcome o = bind(FAKECAN_NOLOGON_DIR, QStringLiteral(FAKECAN_FULL_DIR "/libfakecan.so"));
    EXPECT_FALSE(o.bound);
    EXPECT_EQ(o.texts, QStringList{QStringLiteral("function CanLogOnLogOff has been not found!")});
}
