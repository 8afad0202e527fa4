// The prompt service without any widget: which prompt is installed, the convenience wrappers and the
// headless fallback. Widget-free code (the xakvo core) asks through it; a program links the Qt boxes.
#include "prompt.h"

#include <QLoggingCategory>
#include <atomic>

namespace platform {

namespace {
Q_LOGGING_CATEGORY(lcPrompt, "ovra.prompt")

// Without any box implementation nobody could answer: say what was asked and take the default.
class HeadlessPrompt : public Prompt {
public:
    unsigned message(const MessageRequest &request) override
    {
        const unsigned answer = defaultAnswer(request.buttons, request.defaultButton);
        qCWarning(lcPrompt).noquote() << "box without a display:" << request.caption << "-" << request.text;
        return answer;
    }
    std::optional<QString> input(const InputRequest &) override { return std::nullopt; }
    std::optional<QString> file(const FileRequest &) override { return std::nullopt; }
    std::optional<QColor> color(const QColor &, const QString &) override { return std::nullopt; }
};

HeadlessPrompt g_headless;
std::atomic<Prompt *> g_prompt{nullptr};
std::atomic<Prompt *> g_default{nullptr};
}  // namespace

unsigned defaultAnswer(unsigned buttons, unsigned defaultButton)
{
    if (defaultButton)
        return defaultButton;
    for (unsigned bit = 1; bit <= Ignore; bit <<= 1)
        if (buttons & bit)
            return bit;
    return Ok;
}

std::optional<FileChoice> Prompt::fileChoice(const FileRequest &request)
{
    std::optional<QString> path = file(request);
    if (!path)
        return std::nullopt;
    return FileChoice{*path, 0};
}

Prompt &prompt()
{
    if (Prompt *p = g_prompt.load())
        return *p;
    if (Prompt *p = g_default.load())
        return *p;
    return g_headless;
}

void setPrompt(Prompt *p) { g_prompt.store(p); }
void setDefaultPrompt(Prompt *p) { g_default.store(p); }

unsigned NoQuestionsPrompt::message(const MessageRequest &request)
{
    for (unsigned b : {Cancel, No, Abort})
        if (request.buttons & b)
            return b;
    return defaultAnswer(request.buttons, request.defaultButton);
}

NoQuestionsPrompt &noQuestionsPrompt()
{
    static NoQuestionsPrompt prompt;
    return prompt;
}

unsigned messageBox(const QString &text, const QString &caption, unsigned buttons, PromptIcon icon,
                    unsigned defaultButton)
{
    MessageRequest r;
    r.caption = caption;
    r.text = text;
    r.buttons = buttons ? buttons : Ok;
    r.icon = icon;
    r.defaultButton = defaultButton;
    return prompt().message(r);
}

}  // namespace platform
