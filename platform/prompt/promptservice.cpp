// The prompt service without any widget: which prompt is installed, the convenience wrappers and the
// headless fallback. Widget-free code (the xakvo core) asks through it; a program links the Qt boxes.
#include "prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <atomic>

namespace platform {

namespace {
// Sends each question to the installed prompt, else to the default one, else to a headless one
// that needs no display. messageBox() packs its arguments into a request for prompt(), while
// requestFile() gets a name from it and handles the suffix and the overwrite question itself. The
// two pointers are shared by all callers and not owned here, so a prompt must outlive its
// installation.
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
    // Bits are tried from the lowest up, so without a default the offered button with the smallest
    // value wins.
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

std::optional<FileChoice> requestFile(const FileRequest &request)
{
    const bool suffixed = request.mode == FileMode::Save && !request.defaultSuffix.isEmpty();
    FileRequest ask = request;
    // A dialog that knew the suffix would add it before returning, and the overwrite question
    // below would be skipped.
    ask.defaultSuffix.clear();
    for (;;) {
        std::optional<FileChoice> choice = prompt().fileChoice(ask);
        if (!choice || choice->path.isEmpty())
            return std::nullopt;
        const QFileInfo typed(choice->path);
        // Any dot in the file name counts as an extension: "test1.txt" stays as it is, "test1"
        // becomes "test1.prf" for the suffix "prf".
        if (!suffixed || typed.fileName().contains(QLatin1Char('.')))
            return choice;
        // The dialog knew only the name as typed: the name the file gets is asked about here.
        choice->path += QLatin1Char('.') + request.defaultSuffix;
        if (!QFileInfo::exists(choice->path))
            return choice;
        const QString question = QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                     .arg(QDir::toNativeSeparators(choice->path));
        const QString caption = request.caption.isEmpty() ? QStringLiteral("Save") : request.caption;
        if (messageBox(question, caption, Yes | No, PromptIcon::Warning, No) == Yes)
            return choice;
        // After any answer but Yes the dialog opens again in the same folder with the full name.
        // That name has a dot, so accepting it returns above without a second question from here.
        ask.directory = typed.absolutePath();
        ask.defaultName = QFileInfo(choice->path).fileName();
    }
}

Prompt &prompt()
{
    // Loaded once into a local, so a setPrompt(nullptr) on another thread cannot turn the tested
    // pointer into null.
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
    // The order decides: Yes | No | Cancel gives Cancel, Yes | No gives No even when Yes is the
    // default. Ok alone falls through to defaultAnswer().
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
