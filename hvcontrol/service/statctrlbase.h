// Base of the channel and module status/control windows: which module they act on (the one shown by the
// window that opened them, asked anew at every use), the bit-list helpers and the activation hook.
#pragma once

#include "access/mod24f.h"
#include "access/pollers.h"
#include "ui/activation.h"
#include "ui/ports.h"
#include "ui/servicedialog.h"

#include <functional>
#include <optional>

class QListWidget;

namespace hvcontrol {

class StatusControlDialog : public ServiceDialog {
    Q_OBJECT
public:
    void setOpenerWindow(access::ModuleWindowId window) { m_opener = window; }
    // The module to act on now; null when the opener shows none.
    THVMod24f *module() const;
    // Whether that module comes from the 16-channel window (the only one whose modules report the
    // hardware voltage limit).
    bool fromSixteenChannelWindow() const;

    virtual void FormActivate() = 0;

protected:
    StatusControlDialog(const QString &objectName, const QString &caption, QWidget *parent);
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // A check list with a caption above it; read-only lists are disabled. oneRow: items side by side.
    QListWidget *bitList(const char *name, bool readOnly, bool oneRow = false);

    // Sends the word list shows through write, and shows in list what read then reports. The read runs first as
    // well: a module that does not answer it gets nothing written, and list shows again what the module last
    // reported (the user was told in the read's box).
    void setWord(QListWidget *list, const std::function<uint16_t()> &read, const std::function<void(uint16_t)> &write);
    // Whether a read of the command under way went unanswered.
    static bool unanswered();

private:
    std::optional<access::ModuleWindowId> m_opener;
    ActivationTracker m_activation;
    // The reads of an activation (the window manager activates the window again when a box of a pause's holder
    // closes): held while a pause is open, run after it only while the window is still shown.
    access::BusSender m_activationReads;
};

// Sets the module object's current channel for its lifetime and restores the one it had.
class ChannelScope {
public:
    ChannelScope(THVMod24f &module, uint8_t channel) : m_module(module), m_saved(module.GetChannel())
    {
        module.SetChannel(channel);
    }
    ~ChannelScope() { m_module.SetChannel(m_saved); }
    ChannelScope(const ChannelScope &) = delete;
    ChannelScope &operator=(const ChannelScope &) = delete;

private:
    THVMod24f &m_module;
    uint8_t m_saved;
};

}  // namespace hvcontrol
