// Scriptable prompt service: every message, input, file and colour box of a program goes through it.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Buttons of a message box; a box offers a combination, the answer is exactly one of them.
enum PromptButton : unsigned {
    NoButton = 0,
    Ok = 1u << 0,
    Cancel = 1u << 1,
    Yes = 1u << 2,
    No = 1u << 3,
    Abort = 1u << 4,
    Retry = 1u << 5,
    Ignore = 1u << 6,
};

enum class PromptIcon { None, Information, Warning, Error, Question };

struct MessageRequest {
    QString caption;
    QString text;
    unsigned buttons = Ok;
    PromptIcon icon = PromptIcon::None;
    unsigned defaultButton = NoButton;  // NoButton: the first offered button
};

enum class FileMode { Open, Save };

struct FileRequest {
    FileMode mode = FileMode::Open;
    QString caption;
    QString directory;
    QString filter;       // Qt filter text, e.g. "Config (*.pscfg)"
    QString defaultName;  // suggested file name
    // Saving through requestFile: added (after a '.') to a chosen name without a '.'; the name so made is
    // asked about when it names an existing file. Empty: none. The dialog itself never sees it, so that
    // every dialog (Qt's own or the platform's) returns the name as typed.
    QString defaultSuffix;
};

// A chosen file with the filter that was selected when it was chosen (index into the ";;"-separated
// filter list, 0 for the first).
struct FileChoice {
    QString path;
    int filterIndex = 0;
};

struct InputRequest {
    QString caption;
    QString label;
    QString text;          // initial text
    bool password = false; // echo as a password field
    // The text is proposed for the user to edit in place (a name, a comment), not a value that a typed one
    // replaces: the typed-text rule leaves the box's field alone.
    bool freeText = false;
};

// The service. Implementations are safe to call from any thread: a box asked for on a worker thread is
// shown on the GUI thread while the worker waits.
class Prompt {
public:
    virtual ~Prompt() = default;
    // Returns the button chosen (one bit of request.buttons).
    virtual unsigned message(const MessageRequest &request) = 0;
    // Returns the text entered, or nothing when cancelled.
    virtual std::optional<QString> input(const InputRequest &request) = 0;
    // Returns the chosen path, or nothing when cancelled.
    virtual std::optional<QString> file(const FileRequest &request) = 0;
    // Returns the chosen path and the selected filter, or nothing when cancelled. A prompt that cannot
    // tell the filter reports the first one.
    virtual std::optional<FileChoice> fileChoice(const FileRequest &request);
    // Returns the chosen colour, or nothing when cancelled.
    virtual std::optional<QColor> color(const QColor &initial, const QString &caption) = 0;
};

// The program's prompt service: the one installed, else the default (the Qt boxes in a program that
// links them), else a headless prompt that answers every box with its default button. Never null.
Prompt &prompt();
// Installs a service (not owned); nullptr restores the default.
void setPrompt(Prompt *p);
// The default behind setPrompt(nullptr) (not owned); the Qt boxes install themselves here.
void setDefaultPrompt(Prompt *p);

// The button a box answers with when nobody chooses: its default button, else the first one offered.
unsigned defaultAnswer(unsigned buttons, unsigned defaultButton);

// Asks the program's prompt for a file: the one file request of both programs. For a save with a default
// suffix, a name chosen without a '.' gets the suffix, and when the name so made is an existing file the
// user is asked whether to replace it (Yes: taken; No: the dialog again, on that name) before anything is
// written; a name typed with its extension the dialog has asked about itself. Nothing when cancelled.
std::optional<FileChoice> requestFile(const FileRequest &request);

// Convenience wrappers.
unsigned messageBox(const QString &text, const QString &caption, unsigned buttons = Ok,
                    PromptIcon icon = PromptIcon::None, unsigned defaultButton = NoButton);

// The prompt of a program that is ending without asking anything: every box takes the answer closing it
// would give (Cancel, No, Abort, else its default); input, file and colour boxes are cancelled.
class NoQuestionsPrompt : public Prompt {
public:
    unsigned message(const MessageRequest &request) override;
    std::optional<QString> input(const InputRequest &) override { return std::nullopt; }
    std::optional<QString> file(const FileRequest &) override { return std::nullopt; }
    std::optional<QColor> color(const QColor &, const QString &) override { return std::nullopt; }
};
// The one such prompt of the program.
NoQuestionsPrompt &noQuestionsPrompt();

// Qt implementation: QMessageBox, QInputDialog, QFileDialog, QColorDialog, on the GUI thread.
class QtPrompt : public Prompt {
public:
    unsigned message(const MessageRequest &request) override;
    std::optional<QString> input(const InputRequest &request) override;
    std::optional<QString> file(const FileRequest &request) override;
    std::optional<FileChoice> fileChoice(const FileRequest &request) override;
    std::optional<QColor> color(const QColor &initial, const QString &caption) override;
};

// While one lives, the GUI thread shows no box that another thread asks through the Qt boxes: such a box,
// asked meanwhile or queued and not yet shown, is answered as closing it would (the answers of
// NoQuestionsPrompt), so that the asking thread goes on. For a GUI thread that waits for a worker (joins
// it, as a window going away does), which could otherwise wait for ever on a box the worker waits on.
class WorkerBoxesClosed {
public:
    WorkerBoxesClosed();
    ~WorkerBoxesClosed();
    WorkerBoxesClosed(const WorkerBoxesClosed &) = delete;
    WorkerBoxesClosed &operator=(const WorkerBoxesClosed &) = delete;
};

// Test implementation: answers from queues, records every request. With an empty queue a message box is
// answered with its default (or first) button and the other boxes are cancelled, so nothing blocks a test.
class ScriptedPrompt : public Prompt {
public:
    struct Asked {
        enum Kind { Message, Input, File, Color } kind;
        MessageRequest message;
        InputRequest input;
        FileRequest file;
    };

    void answerMessage(unsigned button);
    void answerInput(std::optional<QString> text);
    // path: the name as the dialog returns it (as typed).
    void answerFile(std::optional<QString> path, int filterIndex = 0);
    void answerColor(std::optional<QColor> color);
    // Called for every message box before the queue is consulted; return NoButton to fall through.
    void setMessageHandler(std::function<unsigned(const MessageRequest &)> handler);
    // Called for every message box that neither the handler nor the queue answered, before it gets its
    // default answer: a box the test did not ask for (platform/testsupport/unaskedbox.h). Not reset by clear().
    void setUnscriptedMessageHook(std::function<void(const MessageRequest &)> hook);

    unsigned message(const MessageRequest &request) override;
    std::optional<QString> input(const InputRequest &request) override;
    std::optional<QString> file(const FileRequest &request) override;
    std::optional<FileChoice> fileChoice(const FileRequest &request) override;
    std::optional<QColor> color(const QColor &initial, const QString &caption) override;

    std::vector<Asked> asked() const;
    std::vector<MessageRequest> messages() const;
    QStringList messageTexts() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::deque<unsigned> m_messages;
    std::deque<std::optional<QString>> m_inputs;
    std::deque<std::optional<FileChoice>> m_files;
    std::deque<std::optional<QColor>> m_colors;
    std::function<unsigned(const MessageRequest &)> m_handler;
    std::function<void(const MessageRequest &)> m_unscriptedHook;
    std::vector<Asked> m_asked;
};

// Installs a prompt for the lifetime of the guard (tests).
class PromptGuard {
public:
    explicit PromptGuard(Prompt *p) { setPrompt(p); }
    ~PromptGuard() { setPrompt(nullptr); }
    PromptGuard(const PromptGuard &) = delete;
    PromptGuard &operator=(const PromptGuard &) = delete;
};

}  // namespace platform
