// The whole program in the test's process against a simulated controller: each test starts from the
// program's initial state and ends with the program finished.
#pragma once

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "mainwindow.h"
#include "startup.h"
#include "testapp.h"

#include "lvsim/fixture.h"
#include "prompt/prompt.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace xakvo::test {

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Connections::reset();
        selectedChannel = -1;
        lvsupply::resetRetryState();
    }
    void TearDown() override
    {
        window.reset();
        finishProgram();
    }

    QApplication &app = testApp();
    platform::ScriptedPrompt prompts;
    platform::PromptGuard guard{&prompts};
    sim::lvsim::SimFixture sim;
    std::unique_ptr<MainWindow> window;
};

}  // namespace xakvo::test
