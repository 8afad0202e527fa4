// Logger line format, time base, level routing and truncation.
#include "corefixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Gives the logger a clock that moves only when a test adds to micros, so the times and deltas in
// the lines can be compared exactly.
class LoggerTest : public CoreTest {
protected:
    std::uint64_t micros = 5000000;  // the clock does not start at zero: the first line does
    void SetUp() override {
        CoreTest::SetUp();
        // The second argument is the clock's rate in ticks per second: one tick is one
        // microsecond.
        lvsupply::logging::setClock([this] { return micros; }, 1000000);
    }
    void TearDown() override {
        // The installed clock reads a member of this fixture, so it has to go before the fixture
        // does.
        lvsupply::logging::setClock({}, 0);
        CoreTest::TearDown();
    }
    // The line without the thread field, which differs per run.
    std::string lastLine() {
        // Characters 6 to 9 hold the thread number and are masked; the rest stays as it was. At
        // least one line must have been logged.
        std::string l = debugLines.back();
        return l.substr(0, 6) + "####" + l.substr(10);
    }
};

TEST_F(LoggerTest, LineCarriesTimeSinceFirstLineAndDelta) {
    syslog(LOG_INFO, "first %d", 1);
    EXPECT_EQ(lastLine(), "I DVK ####    0.000 000    +0 first 1\n");
    // 9999 is the largest delta that fits the four digits. The 12000 that follows does not, so its
    // field stays blank while the total still counts it: 9999 + 12000 = 21999.
    micros += 9999;
    syslog(LOG_INFO, "second");
    EXPECT_EQ(lastLine(), "I DVK ####    0.009 999 +9999 second\n");
    micros += 12000;
    syslog(LOG_INFO, "third");
    EXPECT_EQ(lastLine(), "I DVK ####    0.021 999       third\n");
    // 21999 microseconds have already passed, so this step brings the total to exactly 1234567,
    // shown as 1.234 567.
    micros += 1234567 - 21999;
    syslog(LOG_INFO, "x");
    EXPECT_EQ(lastLine().substr(0, 23), "I DVK ####    1.234 567");
}

// The update worker logs beside the GUI thread: each line's time and delta come from one reading of
// the clock, so that with a clock that moves one microsecond per reading every delta is +1.
TEST_F(LoggerTest, TwoThreadsLogWithConsistentTimesAndDeltas) {
    // Both threads read this clock at once, so the step must be atomic for each reading to be
    // different.
    std::atomic<std::uint64_t> ticks{7000000};
    lvsupply::logging::setClock([&] { return ticks.fetch_add(1); }, 1000000);
    constexpr int kLines = 2000;
    auto logLines = [](const char *who) {
        for (int i = 0; i < kLines; ++i)
            syslog(LOG_DEBUG, "%s %d", who, i);
    };
    std::thread worker(logLines, "worker");
    logLines("gui");
    worker.join();
    std::lock_guard lock(logMutex);
    ASSERT_EQ(debugLines.size(), 2u * kLines);
    std::vector<std::pair<long, std::string>> lines;
    for (const auto &l : debugLines) {
        unsigned s = 0, ms = 0, us = 0;
        // The time starts after the thread field and a blank. "0.009 999" is read as 0, 9 and 999,
        // which makes 9999 microseconds.
        ASSERT_EQ(std::sscanf(l.c_str() + 11, "%u.%u %u", &s, &ms, &us), 3) << l;
        // Characters 24 to 29 are the delta field with its trailing blank, such as "   +1 ".
        lines.emplace_back(long(s) * 1000000 + ms * 1000 + us, l.substr(24, 6));
    }
    // Sorted by time, so that the check does not depend on the order in which the two threads'
    // lines were stored.
    std::sort(lines.begin(), lines.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The 4000 lines must carry the times 0 to 3999, each once. A separate reading for the
        // delta would leave gaps.
        ASSERT_EQ(lines[i].first, long(i)) << "two lines with one time, or a time left out";
        ASSERT_EQ(lines[i].second, i == 0 ? "   +0 " : "   +1 ") << "line " << i;
    }
}

TEST_F(LoggerTest, ThreadFieldIsFourDigits) {
    syslog(LOG_ERR, "t");
    const std::string l = debugLines.back();
    for (int i = 6; i < 10; ++i)
        EXPECT_TRUE(l[i] >= '0' && l[i] <= '9') << l;
}

TEST_F(LoggerTest, LevelLettersAndStandardErrorThreshold) {
    struct Case {
        // The letter and the standard error threshold are separate decisions: 0x5000 and 0x6001
        // both give I, but only the first reaches standard error.
        std::uint32_t level;
        char letter;
        bool toStderr;
    } cases[] = {
        {0x2000, 'E', true}, {LOG_ERR, 'E', true},      {0x3FFF, 'E', true},  {LOG_WARNING, 'W', true},
        {0x5000, 'I', true}, {LOG_INFO, 'I', true},     {0x6001, 'I', false}, {LOG_DEBUG, 'D', false},
        {0xFFFF, 'D', false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // The sink keeps the lines of earlier rows, so only the growth is compared.
        const auto before = stderrLines.size();
        syslog(c.level, "level");
        EXPECT_EQ(debugLines.back()[0], c.letter);
        EXPECT_EQ(stderrLines.size() - before, c.toStderr ? 1u : 0u);
    }
}

TEST_F(LoggerTest, LongMessageIsCutToFitTheLine) {
    std::string big(3000, 'x');
    syslog(LOG_DEBUG, "%s", big.c_str());
    const std::string &l = debugLines.back();
    EXPECT_EQ(l.size(), static_cast<std::size_t>(LOG_LINE_SIZE - 1));
    // The cut must spare the newline, or the next line would run on from this one.
    EXPECT_EQ(l.back(), '\n');
}

TEST_F(LoggerTest, TmpFormatSharesOneBuffer) {
    const char *a = tmpFormat("%d", 1);
    const char *b = tmpFormat("%d", 2);
    EXPECT_EQ(a, b);
    // The second call has overwritten the first result, so a result must be used or copied before
    // the next call.
    EXPECT_STREQ(a, "2");
    // The argument still lies in the shared buffer while syslog formats the line, so syslog must
    // not build its line there.
    syslog(LOG_INFO, "%s", tmpFormat("value %u", 7u));
    EXPECT_NE(debugLines.back().find("value 7\n"), std::string::npos);
}

TEST_F(LoggerTest, BoxesGoThroughThePromptService) {
    PrintBox("hello %d", 5);
    SetLastError(0x12);  // a device status, not a system error number
    // The format and its arguments make only the caption. The text comes from the last error set
    // above, 0x12, which is 18 in decimal.
    SystemErrorBox("%s: Error Code 0x%X", "calUSenGain", 0x12);
    const auto m = prompt.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].caption, "PrintBox");
    EXPECT_EQ(m[0].text, "hello 5");
    EXPECT_EQ(m[0].icon, platform::PromptIcon::Information);
    EXPECT_EQ(m[1].caption, "calUSenGain: Error Code 0x12");
    EXPECT_EQ(m[1].text, "Error code 0x12 (18)");
}

}  // namespace

namespace {

// Qt takes a plain function as message handler, which cannot capture anything, so the messages are
// collected in globals. The lock is there because Qt may call the handler from any thread.
std::mutex g_messagesMutex;
std::vector<std::pair<QtMsgType, QString>> g_messages;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    // Messages from other categories, such as Qt's own, would upset the count.
    if (QString::fromLatin1(context.category) != "ovra.lv")
        return;
    std::lock_guard lock(g_messagesMutex);
    g_messages.emplace_back(type, text);
}

TEST_F(LoggerTest, StandardErrorIsQuietByDefault) {
    // An empty sink takes away the fixture's capture, so the lines go to the Qt category that the
    // handler listens to.
    lvsupply::logging::setStderrSink({});  // the program's own channel
    g_messages.clear();
    const auto previous = qInstallMessageHandler(captureMessage);
    syslog(LOG_INFO, "found a device");
    syslog(LOG_WARNING, "a warning");
    syslog(LOG_ERR, "an error");
    syslog(LOG_DEBUG, "a detail");
    lvsupply::logging::debugOnly(LOG_ERR, "TEST: SYSLOG LOG_ERR");
    // The handler serves the whole process. It is put back before the first ASSERT, which would
    // leave the test early on failure.
    qInstallMessageHandler(previous);
    // Only the warning and the ordinary error arrive. The debugOnly line is missing despite its
    // error level.
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].first, QtWarningMsg);
    EXPECT_TRUE(g_messages[0].second.endsWith(" a warning")) << g_messages[0].second.toStdString();
    EXPECT_EQ(g_messages[1].first, QtCriticalMsg);
    // Every line, the self-test line included, is still in the debug log.
    EXPECT_EQ(logCount("found a device"), 1);
    EXPECT_EQ(logCount("TEST: SYSLOG LOG_ERR"), 1);
    EXPECT_EQ(debugLines.back()[0], 'E');
}

}  // namespace
