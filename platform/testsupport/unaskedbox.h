// Tests against a bus: a "Communication error!" box that the test did not ask for fails the test with the
// box's text. A box is asked for when the test answers it (a queued answer or a message handler); one that
// would get its default answer came because a module stayed silent where the test meant it to answer, which
// a test about values must not pass over (the box's Abort would give the module up and the values stand).
// Every bus fixture installs it on its scripted prompt.
#pragma once

#include "prompt/prompt.h"

#include <gtest/gtest.h>

namespace platform::test {

inline const QString kCommunicationError = QStringLiteral("Communication error!");

inline void failOnUnaskedCommunicationError(ScriptedPrompt &prompt)
{
    prompt.setUnscriptedMessageHook([](const MessageRequest &r) {
        if (r.text == kCommunicationError)
            ADD_FAILURE() << "a box the test did not ask for: \"" << r.text.toStdString() << "\" (caption \""
                          << r.caption.toStdString() << "\"): a module left a read and its silent retries unanswered within the library's time-out";
    });
}

// A test that means modules to stay silent asks for the boxes: each "Communication error!" box gets button;
// other boxes fall through to the queued answers.
inline void answerCommunicationErrors(ScriptedPrompt &prompt, unsigned button)
{
    prompt.setMessageHandler([button](const MessageRequest &r) { return r.text == kCommunicationError ? button : unsigned(NoButton); });
}

}  // namespace platform::test
