// The Qt boxes (the programs' default prompt) and the scripted prompt of the tests.
#include "prompt.h"
#include "inputbox.h"

#include "beep.h"
#include "entry/typedtext.h"
#include "support/windowpaint.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <QApplication>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QStyle>
#include <QThread>
#include <QWindow>

namespace platform {

namespace {
QtPrompt g_qtPrompt;

std::optional<QString> pathOf(const std::optional<FileChoice> &choice)
{
    return choice ? std::optional<QString>(choice->path) : std::nullopt;
}

// Linking the Qt boxes makes them the program's default prompt.
[[maybe_unused]] const bool g_qtDefault = (setDefaultPrompt(&g_qtPrompt), true);
// And their beep the sound of platform::beep().
[[maybe_unused]] const bool g_qtBeep = (setDefaultBeep([] {
                                            if (qobject_cast<QApplication *>(QCoreApplication::instance()))
                                                QApplication::beep();
                                        }),
                                        true);

// Boxes asked on other threads: their hand-overs to the GUI thread, and the WorkerBoxesClosed scopes.
std::mutex g_handOverMutex;
std::condition_variable g_handOverChanged;
int g_boxesClosed = 0;  // WorkerBoxesClosed scopes alive

// Runs fn on the GUI thread and waits for its result; runs it directly when already there or when no
// application object exists. fn owns what it uses (it may outlive the wait). The wait ends without
// fn's result, with closedAnswer() (what closing the box would answer), when the GUI thread cannot show
// the box: while a WorkerBoxesClosed scope lives (a box still queued then is never shown), or when the
// queued call is dropped unrun (the application goes away with its queue).
template <typename Fn, typename Closed>
auto onGuiThread(Fn fn, Closed closedAnswer) -> decltype(fn())
{
    using Result = decltype(fn());
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return fn();
    struct HandOver {
        bool done = false;       // answered, or the queued call is gone
        bool abandoned = false;  // the asking thread no longer waits
        std::optional<Result> result;
    };
    // Ends the wait when the queued call is destroyed, whether it ran or not.
    struct Release {
        std::shared_ptr<HandOver> handOver;
        ~Release()
        {
            if (!handOver)
                return;
            {
                std::lock_guard lock(g_handOverMutex);
                handOver->done = true;
            }
            g_handOverChanged.notify_all();
        }
    };
    auto handOver = std::make_shared<HandOver>();
    auto release = std::make_shared<Release>();
    release->handOver = handOver;
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn), handOver, release]() mutable {
            {
                std::lock_guard lock(g_handOverMutex);
                if (handOver->abandoned || g_boxesClosed > 0)
                    return;
            }
            Result r = fn();
            {
                std::lock_guard lock(g_handOverMutex);
                handOver->result = std::move(r);
                handOver->done = true;
            }
            g_handOverChanged.notify_all();
        },
        Qt::QueuedConnection);
    release.reset();
    std::unique_lock lock(g_handOverMutex);
    g_handOverChanged.wait(lock, [&] { return handOver->done || g_boxesClosed > 0; });
    handOver->abandoned = true;
    if (handOver->result)
        return std::move(*handOver->result);
    lock.unlock();
    return closedAnswer();
}

// Width a box needs for its caption in the title bar, with room for the window buttons.
int titleBarWidth(const QFontMetrics &metrics, const QString &caption)
{
    return metrics.horizontalAdvance(caption) + 120;
}

// Keys typed for a window never answer a box that came up meanwhile: a key that reaches the box before it has
// been the active window for half a second (typed before it was shown, or as it came up) is dropped, its
// shortcut included, so no button takes it. Later keys answer the box as usual.
class EarlyKeysDropped : public QObject {
public:
    explicit EarlyKeysDropped(QWidget *box) : m_box(box) { qApp->installEventFilter(this); }
    ~EarlyKeysDropped() override { qApp->removeEventFilter(this); }
    static constexpr int kQuietMs = 500;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_box && type == QEvent::Show && !m_shown.isValid())
            m_shown.start();
        if (watched == m_box && type == QEvent::WindowActivate && !m_active.isValid())
            m_active.start();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        // The half second counts from the box's activation (before it, the window manager may still be giving
        // the keys to the window they were typed for); a box that keys reach unactivated counts from its show.
        const QElapsedTimer &since = m_active.isValid() ? m_active : m_shown;
        if (since.isValid() && since.elapsed() >= kQuietMs)
            return false;
        const auto *widget = qobject_cast<QWidget *>(watched);
        const auto *window = qobject_cast<QWindow *>(watched);
        if (!(widget && widget->window() == m_box) && !(window && window == m_box->windowHandle()))
            return false;
        event->accept();  // a shortcut override taken here keeps the key from the button's shortcut
        return true;
    }

private:
    QWidget *m_box;
    QElapsedTimer m_shown, m_active;
};

struct ButtonMap {
    unsigned ours;
    QMessageBox::StandardButton qt;
};
constexpr ButtonMap kButtons[] = {
    {Ok, QMessageBox::Ok},       {Cancel, QMessageBox::Cancel}, {Yes, QMessageBox::Yes},
    {No, QMessageBox::No},       {Abort, QMessageBox::Abort},   {Retry, QMessageBox::Retry},
    {Ignore, QMessageBox::Ignore},
};
}  // namespace

// ---- Qt boxes ----

unsigned QtPrompt::message(const MessageRequest &request)
{
    return onGuiThread([request]() -> unsigned {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return defaultAnswer(request.buttons, request.defaultButton);
        QMessageBox box;
        box.setWindowTitle(request.caption);
        // A box whose question sits in its caption alone would show bare buttons (title bars cut long
        // captions): the caption is then its text as well.
        box.setText(request.text.trimmed().isEmpty() ? request.caption : request.text);
        // Wide enough for the whole caption in the title bar (with room for the window buttons).
        const int titleWidth = titleBarWidth(box.fontMetrics(), request.caption);
        if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
            grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                          grid->rowCount(), 0, 1, grid->columnCount());
        switch (request.icon) {
        case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
        case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
        case PromptIcon::None: break;
        }
        QMessageBox::StandardButtons qtButtons;
        for (const auto &b : kButtons)
            if (request.buttons & b.ours)
                qtButtons |= b.qt;
        box.setStandardButtons(qtButtons);
        unsigned def = defaultAnswer(request.buttons, request.defaultButton);
        for (const auto &b : kButtons)
            if (def == b.ours)
                box.setDefaultButton(b.qt);
        const EarlyKeysDropped early(&box);
        const int chosen = execPainted(box);
        for (const auto &b : kButtons)
            if (chosen == b.qt)
                return b.ours;
        // Closed with the window button: the escape answer of the box.
        if (request.buttons & Cancel) return Cancel;
        if (request.buttons & No) return No;
        if (request.buttons & Abort) return Abort;
        return defaultAnswer(request.buttons, NoButton);
    }, [&] { return noQuestionsPrompt().message(request); });
}

std::optional<QString> QtPrompt::input(const InputRequest &request)
{
    return onGuiThread([request]() -> std::optional<QString> {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        const std::unique_ptr<QInputDialog> box = makeInputDialog(request);
        if (execPainted(*box) != QDialog::Accepted)
            return std::nullopt;
        return box->textValue();
    }, [] { return std::optional<QString>(); });
}

std::unique_ptr<QInputDialog> makeInputDialog(const InputRequest &request)
{
    auto box = std::make_unique<QInputDialog>();
    box->setInputMode(QInputDialog::TextInput);
    box->setWindowTitle(request.caption);
    box->setLabelText(request.label);
    box->setTextEchoMode(request.password ? QLineEdit::Password : QLineEdit::Normal);
    box->setTextValue(request.text);
    if (request.freeText)
        if (auto *field = box->findChild<QLineEdit *>())
            platform::markFreeText(field);
    // Wide enough for the whole caption in the title bar and the whole prompt on one line.
    const QFontMetrics metrics = box->fontMetrics();
    const int margins = 2 * box->style()->pixelMetric(QStyle::PM_LayoutLeftMargin) + 8;
    const int width = std::max({box->sizeHint().width(), titleBarWidth(metrics, request.caption),
                                metrics.horizontalAdvance(request.label) + margins});
    box->setMinimumWidth(width);
    box->resize(width, box->sizeHint().height());
    return box;
}

std::optional<QString> QtPrompt::file(const FileRequest &request) { return pathOf(fileChoice(request)); }

std::optional<FileChoice> QtPrompt::fileChoice(const FileRequest &request)
{
    return onGuiThread([request]() -> std::optional<FileChoice> {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        const std::unique_ptr<QFileDialog> dialog = makeFileDialog(request);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        const QString path = dialog->selectedFiles().constFirst();
        if (path.isEmpty())
            return std::nullopt;
        const int index =
            static_cast<int>(request.filter.split(QStringLiteral(";;")).indexOf(dialog->selectedNameFilter()));
        return FileChoice{path, std::max(index, 0)};
    }, [] { return std::optional<FileChoice>(); });
}

std::unique_ptr<QFileDialog> makeFileDialog(const FileRequest &request)
{
    QString start = request.directory;
    if (!request.defaultName.isEmpty())
        start = start.isEmpty() ? request.defaultName : start + QLatin1Char('/') + request.defaultName;
    auto dialog = std::make_unique<QFileDialog>(nullptr, request.caption, start, request.filter);
    if (request.mode == FileMode::Open) {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
    } else {
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
    }
    // No default suffix: the dialog returns the name as typed, and requestFile adds the suffix and asks
    // about the name it makes whatever dialog the platform gives (a native one would add the suffix only
    // after it returned, with no question).
    return dialog;
}

std::optional<QColor> QtPrompt::color(const QColor &initial, const QString &caption)
{
    return onGuiThread([initial, caption]() -> std::optional<QColor> {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        QColor c = QColorDialog::getColor(initial, nullptr, caption);
        if (!c.isValid())
            return std::nullopt;
        return c;
    }, [] { return std::optional<QColor>(); });
}

WorkerBoxesClosed::WorkerBoxesClosed()
{
    {
        std::lock_guard lock(g_handOverMutex);
        ++g_boxesClosed;
    }
    g_handOverChanged.notify_all();
}

WorkerBoxesClosed::~WorkerBoxesClosed()
{
    std::lock_guard lock(g_handOverMutex);
    --g_boxesClosed;
}

// ---- scripted answers ----

void ScriptedPrompt::answerMessage(unsigned button)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(button);
}

void ScriptedPrompt::answerInput(std::optional<QString> text)
{
    std::lock_guard lock(m_mutex);
    m_inputs.push_back(std::move(text));
}

void ScriptedPrompt::answerFile(std::optional<QString> path, int filterIndex)
{
    std::lock_guard lock(m_mutex);
    if (path)
        m_files.push_back(FileChoice{*path, filterIndex});
    else
        m_files.push_back(std::nullopt);
}

void ScriptedPrompt::answerColor(std::optional<QColor> color)
{
    std::lock_guard lock(m_mutex);
    m_colors.push_back(color);
}

void ScriptedPrompt::setMessageHandler(std::function<unsigned(const MessageRequest &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void ScriptedPrompt::setUnscriptedMessageHook(std::function<void(const MessageRequest &)> hook)
{
    std::lock_guard lock(m_mutex);
    m_unscriptedHook = std::move(hook);
}

unsigned ScriptedPrompt::message(const MessageRequest &request)
{
    std::function<unsigned(const MessageRequest &)> handler;
    {
        std::lock_guard lock(m_mutex);
        Asked a{Asked::Message, request, {}, {}};
        m_asked.push_back(a);
        handler = m_handler;
    }
    if (handler) {
        unsigned b = handler(request);
        if (b != NoButton)
            return b;
    }
    std::function<void(const MessageRequest &)> hook;
    {
        std::lock_guard lock(m_mutex);
        if (!m_messages.empty()) {
            unsigned b = m_messages.front();
            m_messages.pop_front();
            return b;
        }
        hook = m_unscriptedHook;
    }
    if (hook)
        hook(request);
    return defaultAnswer(request.buttons, request.defaultButton);
}

std::optional<QString> ScriptedPrompt::input(const InputRequest &request)
{
    std::lock_guard lock(m_mutex);
    m_asked.push_back(Asked{Asked::Input, {}, request, {}});
    if (m_inputs.empty())
        return std::nullopt;
    auto v = m_inputs.front();
    m_inputs.pop_front();
    return v;
}

std::optional<QString> ScriptedPrompt::file(const FileRequest &request) { return pathOf(fileChoice(request)); }

std::optional<FileChoice> ScriptedPrompt::fileChoice(const FileRequest &request)
{
    std::lock_guard lock(m_mutex);
    m_asked.push_back(Asked{Asked::File, {}, {}, request});
    if (m_files.empty())
        return std::nullopt;
    auto v = m_files.front();
    m_files.pop_front();
    return v;
}

std::optional<QColor> ScriptedPrompt::color(const QColor &, const QString &)
{
    std::lock_guard lock(m_mutex);
    m_asked.push_back(Asked{Asked::Color, {}, {}, {}});
    if (m_colors.empty())
        return std::nullopt;
    auto v = m_colors.front();
    m_colors.pop_front();
    return v;
}

std::vector<ScriptedPrompt::Asked> ScriptedPrompt::asked() const
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

std::vector<MessageRequest> ScriptedPrompt::messages() const
{
    std::lock_guard lock(m_mutex);
    std::vector<MessageRequest> out;
    for (const auto &a : m_asked)
        if (a.kind == Asked::Message)
            out.push_back(a.message);
    return out;
}

QStringList ScriptedPrompt::messageTexts() const
{
    QStringList out;
    for (const auto &m : messages())
        out << m.text;
    return out;
}

void ScriptedPrompt::clear()
{
    std::lock_guard lock(m_mutex);
    m_asked.clear();
    m_messages.clear();
    m_inputs.clear();
    m_files.clear();
    m_colors.clear();
}

}  // namespace platform
