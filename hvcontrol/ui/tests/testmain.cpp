// Test entry: a QApplication (offscreen) around GoogleTest, started with the "thread" option so that a
// window whose traits ask for a refresh worker runs one.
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
