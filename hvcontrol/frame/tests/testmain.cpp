// Test entry: a QApplication (offscreen) around GoogleTest. The extra "thread" parameter makes the 16- and
// 8-channel windows refresh from worker threads, so the exit paths are tested with those threads running.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    static char thread[] = "thread";
    std::vector<char *> args{argv[0], thread};
    int qargc = static_cast<int>(args.size());
    QApplication app(qargc, args.data());
    return RUN_ALL_TESTS();
}
