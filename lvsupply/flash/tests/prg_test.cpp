// The PRG_* interface: option texts, the interface record, status rules.
#include "flashfixture.h"

#include <cstring>

using namespace lvsupply::flash;

// Runs each text through PRG_SetOptions on freshly initialised options and then lets the case's
// own check read the result. The lambdas hold the reference taken here, so the options object has
// to stay at the same address through every PRG_Init.
TEST_F(FlashTest, OptionTextsSetWhatTheyName) {
    const Options &o = programmer().options;
    struct Case {
        const char *name;
        const char *text;
        std::function<bool()> check;
    };
    // Two cases worked out: of 0x12345678 only the characters 0x123456 are read, which gives
    // 0x123456; in the text with two commas the empty item between them ends the parse, so
    // PrgEraseOption1 is never reached and stays 0.
    const Case cases[] = {
        {"one comma sets both", "PrgEraseTimeout=200,PrgEraseOption1=0x001F",
         [&] { return o.PrgEraseTimeout == 200 && o.PrgEraseOption[0] == 0x1F; }},
        {"two commas end the list", "PrgEraseTimeout=200,,PrgEraseOption1=0x001F",
         [&] { return o.PrgEraseTimeout == 200 && o.PrgEraseOption[0] == 0; }},
        {"YES is exact", "PrgSkipBootLoad=yes", [&] { return !o.PrgSkipBootLoad; }},
        {"YES", "PrgSkipBootLoad=YES", [&] { return o.PrgSkipBootLoad; }},
        {"hex from the first 8 characters", "PrgVerifyOption1=0x12345678", [&] { return o.PrgVerifyOption[0] == 0x123456; }},
        {"hex without prefix", "PrgVerifyOption2=0f0f", [&] { return o.PrgVerifyOption[1] == 0x0F0F; }},
        {"item without = skipped", "PrgEraseTimeout,PrgProgrammingTimeout=7", [&] { return o.PrgProgrammingTimeout == 7; }},
        {"unknown and miscased names skipped", "prgerasetimeout=5,Bogus=1,EmuBaudRate=38400",
         [&] { return o.PrgEraseTimeout == 0 && o.EmuBaudRate == 38400; }},
        {"empty text value clears", "PrgEraseFileName=a.out,PrgEraseFileName=", [&] { return o.PrgEraseFileName.empty(); }},
        {"text value", "PrgBootLoadFileName=/k/F2810SerialFlash.out",
         [&] { return o.PrgBootLoadFileName == "/k/F2810SerialFlash.out"; }},
        {"port address", "EmuPortAddr=0xC4", [&] { return o.EmuPortAddr == 0xC4; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Init has to clear what the case before left: the first case sets PrgEraseOption[0] to
        // 0x1F and the second expects 0 there.
        ASSERT_EQ(PRG_Init(&handle), 0);
        // Skipped items are no failure: unknown names, items without = and a lower-case yes also
        // return 0.
        EXPECT_EQ(PRG_SetOptions(handle, c.text), 0);
        EXPECT_TRUE(c.check());
    }
    EXPECT_EQ(PRG_SetOptions(handle, nullptr), 1);
}

TEST_F(FlashTest, OverlongOrOutOfRangeValuesAreRefusedAndReported) {
    // Sets both options beforehand, so that the checks below can tell a cleared value from a kept
    // one.
    PRG_SetOptions(handle, "PrgBootLoadFileName=/old/kernel.out,PrgEraseTimeout=200");
    // The slash makes this value one character longer than the limit; the text of exactly
    // kTextOptionMax characters further down is accepted.
    const std::string longName = "PrgBootLoadFileName=/" + std::string(kTextOptionMax, 'k');
    EXPECT_EQ(PRG_SetOptions(handle, longName.c_str()), 1);
    EXPECT_TRUE(programmer().options.PrgBootLoadFileName.empty());  // neither cut nor the old name
    EXPECT_NE(allMessages().find("Option PrgBootLoadFileName refused: value longer than 260 characters\r\n"),
              std::string::npos);
    const std::string fits = "PrgBootLoadFileName=" + std::string(kTextOptionMax, 'k');
    EXPECT_EQ(PRG_SetOptions(handle, fits.c_str()), 0);
    EXPECT_EQ(programmer().options.PrgBootLoadFileName.size(), kTextOptionMax);
    // Too large for 32 bits. A refused number leaves the earlier 200 in place, whereas a refused
    // text empties its option.
    EXPECT_EQ(PRG_SetOptions(handle, "PrgEraseTimeout=99999999999"), 1);
    EXPECT_EQ(programmer().options.PrgEraseTimeout, 200);
}

TEST_F(FlashTest, OperationsNeedAnOpenLinkAndRefuseReentry) {
    const std::uint16_t words[2] = {1, 2};
    std::uint16_t back[2];
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8000, 0, 4, words), 1);
    EXPECT_EQ(PRG_FlashRead(handle, 0x3E8000, 0, 4, back), 1);
    EXPECT_EQ(PRG_FlashErase(handle), 1);
    EXPECT_EQ(PRG_FlashVerify(handle, 0x3E8000, 0, 4, words), 1);
    EXPECT_EQ(PRG_Status(handle), 1);
    EXPECT_EQ(PRG_Init(nullptr), 1);

    openWithBootLoad();
    // The link is open from here on, so these two failures come from the arguments alone.
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8000, 0, 1, words), 1);  // fewer than 2 bytes
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8000, 0, 4, nullptr), 1);

    // A call made from inside a running operation (here: from its message callback) is busy.
    static int nested = -1;
    // A lambda passed as a plain function pointer can't capture, so the handle and the result go
    // through statics. They outlive the test body, hence the reset before use.
    static PRG_HANDLE nestedHandle;
    nestedHandle = handle;
    nested = -1;
    PRG_SetMessageCallBack(handle, [](PRG_HANDLE, int kind, const char *) {
        // Installing a callback already sends a message of kind 0; the kind check keeps that one
        // from starting an erase while nothing is running. Once nested holds a result, later
        // messages do nothing.
        if (kind == 1 && nested < 0) {
            nested = PRG_FlashErase(nestedHandle);
            EXPECT_EQ(PRG_Status(nestedHandle), 2);
            EXPECT_EQ(PRG_FlashVerify(nestedHandle, 0x3E8000, 0, 2, nullptr), 1);
            // The refused verify must not overwrite the state of the write still running, so the
            // status remains 2.
            EXPECT_EQ(PRG_Status(nestedHandle), 2);
        }
    });
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8000, 0, 4, words), 0);
    // Also proves that the callback ran: without a message of kind 1 nested would still be -1.
    EXPECT_EQ(nested, 2);

    // Close stops the link: later operations fail until the next open.
    EXPECT_EQ(PRG_Close(handle), 0);
    EXPECT_EQ(PRG_FlashWrite(handle, 0x3E8002, 0, 4, words), 1);
}

TEST_F(FlashTest, GenericRecordListsTheTwelveFunctions) {
    EXPECT_EQ(PRG_GetInterface(nullptr), 1);
    const PRG_INTERFACE *r = nullptr;
    ASSERT_EQ(PRG_GetInterface(&r), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, sizeof(PRG_INTERFACE));
    for (auto v : r->version)
        EXPECT_EQ(v, 1u);
    EXPECT_STREQ(r->name, "GENERIC");
    EXPECT_EQ(r->reserved, 0u);
    EXPECT_EQ(r->functionCount, 16u);
    // Write and verify take the same arguments in these tests, so entries put in the wrong order
    // could go unnoticed without comparing addresses.
    EXPECT_EQ(r->Init, &PRG_Init);
    EXPECT_EQ(r->SetOptions, &PRG_SetOptions);
    EXPECT_EQ(r->Status, &PRG_Status);
    EXPECT_EQ(r->Open, &PRG_Open);
    EXPECT_EQ(r->Close, &PRG_Close);
    EXPECT_EQ(r->SetMessageCallBack, &PRG_SetMessageCallBack);
    EXPECT_EQ(r->FlashErase, &PRG_FlashErase);
    EXPECT_EQ(r->FlashWrite, &PRG_FlashWrite);
    EXPECT_EQ(r->FlashRead, &PRG_FlashRead);
    EXPECT_EQ(r->FlashVerify, &PRG_FlashVerify);
    EXPECT_EQ(r->MemWrite, &PRG_MemWrite);
    EXPECT_EQ(r->MemRead, &PRG_MemRead);

    // The handle is what Init handed out; the callback gets it and kind 0 once at installation.
    PRG_HANDLE h = nullptr;
    // This Init also empties the options, which the failing Open at the end relies on.
    ASSERT_EQ(r->Init(&h), 0);
    EXPECT_EQ(h, static_cast<PRG_HANDLE>(&programmer().options));
    // Drops earlier messages, as the comparison below expects the installation line and nothing
    // else.
    clearRecords();
    r->SetMessageCallBack(h, flashtest::recordMessage);
    EXPECT_EQ(allMessages(), "Installed output message callback\n");
    EXPECT_EQ(flashtest::g_kinds.back(), 0);
    r->SetMessageCallBack(h, nullptr);
    EXPECT_EQ(r->Open(h), 1);  // no kernel file named: fails, and without a callback nothing is said
}
