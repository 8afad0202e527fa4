// Pure parts of the core: time strings, send delays and the answer rules.
#include "core.h"

#include <gtest/gtest.h>

using namespace canaccess;

TEST(TimeOfDay, AddsTheBaseFieldByFieldAndWrapsAtMidnight)
{
    TimeBase b;
    b.hours = 9, b.minutes = 59, b.seconds = 59, b.millis = 500;
    EXPECT_EQ(timeOfDay(b, 1700), "10:00:01.200");
    TimeBase ten;
    ten.hours = 10;
    EXPECT_EQ(timeOfDay(ten, 40ull * 3600000), "02:00:00.000");
    EXPECT_EQ(timeOfDay(ten, 0), "10:00:00.000");
    TimeBase late;
    late.hours = 23, late.minutes = 59, late.seconds = 59, late.millis = 999;
    EXPECT_EQ(timeOfDay(late, 1), "00:00:00.000");
}

TEST(DelayFromText, ReadsTwoDigitFieldsAndThreeDigitMillis)
{
    struct Row {
        const char *text;
        uint32_t ms;
    } rows[] = {
        {"00:00:00.000", 0},    {"00:00:01.500", 1500}, {"00:00:02.000", 2000}, {"01:02:03.004", 3723004},
        {"garbage", 0},         {"", 0},                {"1:2:3.4", 0},         {"00:00:0x.000", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(delayFromText(r.text), r.ms);
    }
    EXPECT_EQ(delayFromText(nullptr), 0u);
}

TEST(Answers, RulesPerRequestKind)
{
    auto req = [](uint32_t id, std::initializer_list<uint8_t> b) {
        PendingRequest r;
        r.id = id;
        for (uint8_t x : b)
            r.data[r.len++] = x;
        return r;
    };
    auto ans = [](uint16_t id, std::initializer_list<uint8_t> b) {
        RxFrame f;
        f.id = id;
        for (uint8_t x : b)
            f.bytes[f.len++] = x;
        return f;
    };
    struct Row {
        const char *name;
        RequestKind kind;
        PendingRequest r;
        RxFrame a;
        bool match;
    } rows[] = {
        {"classic-read", KindWriteRead, req(0x209, {0xA0}), ans(0x208, {0xA0, 1, 2}), true},
        {"classic-other-command", KindWriteRead, req(0x209, {0xA0}), ans(0x208, {0xA8, 1, 2}), false},
        {"classic-ignores-second-byte", KindWriteRead, req(0x209, {0xA0, 3}), ans(0x208, {0xA0, 4}), true},
        {"classic-wrong-identifier", KindWriteRead, req(0x209, {0xA0}), ans(0x210, {0xA0}), false},
        {"object-subindex-differs", KindWriteRead, req(0x209, {0x41, 0x02}), ans(0x208, {0x41, 0x03}), false},
        {"object-matches", KindWriteRead, req(0x209, {0x41, 0x02}), ans(0x208, {0x41, 0x02, 9}), true},
        {"page2-read", KindWriteRead, req(0x20B, {0xA0}), ans(0x20A, {0xA0}), true},
        {"remote-crate-scan", KindRemote, req(0x7E8, {}), ans(0x7E7, {0x55}), true},
        {"remote-wrong-identifier", KindRemote, req(0x7E8, {}), ans(0x7E8, {0x55}), false},
        {"remote-address-request", KindRemote, req(4, {}), ans(3, {1}), true},
        {"dbt", KindDbt, req(0x7E8, {0x01, 0x05}), ans(0x7E7, {0x05}), true},
        {"dbt-wrong-byte", KindDbt, req(0x7E8, {0x01, 0x05}), ans(0x7E7, {0x01}), false},
        {"open", KindOpen, req(0x209, {0xC0, 1}), ans(0x208, {0xC0, 2}), true},
        {"logon-any-identifier", KindLogOn, req(0, {}), ans(0x3F8, {0xD8, 0, 6}), true},
        {"logon-not-announcement", KindLogOn, req(0, {}), ans(0x208, {0xD9}), false},
        {"none", KindNone, req(0x209, {0xA0}), ans(0x208, {0xA0}), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(answers(row.kind, row.r, row.a), row.match);
    }
}
