// Request/answer exchanges with the controller: frames, checksum, lock, retries, the retry dialog.
#include "communicate.h"

#include "appstate.h"
#include "siusb.h"
#include "syslog.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <mutex>

namespace lvsupply::frame {

std::uint8_t checksum(const std::uint8_t *bytes, std::size_t count) {
    std::uint8_t x = 0x5A;
    for (std::size_t i = 0; i < count; ++i)
        x ^= bytes[i];
    return x;
}

bool answerValid(const std::uint8_t *bytes, std::size_t count, std::uint8_t *remainder) {
    const std::uint8_t r = checksum(bytes, count);
    if (remainder)
        *remainder = r;
    return r == 0;
}

std::size_t buildRequest(std::uint8_t *out, std::uint8_t idModGrp, bool isRead, std::uint8_t idCmd, bool extended,
                         std::uint32_t idX, int dataBytes, const void *payload) {
    std::size_t n = 0;
    const int words = (dataBytes / 2) & 0x7;
    out[n++] = idModGrp;
    out[n++] = static_cast<std::uint8_t>((isRead ? 0x80 : 0) | ((idCmd & 0x7) << 4) | (extended ? 0x08 : 0) | words);
    if (extended) {
        out[n++] = static_cast<std::uint8_t>(idX);
        out[n++] = static_cast<std::uint8_t>(idX >> 8);
        out[n++] = static_cast<std::uint8_t>((idX >> 16) & 0x3);
    }
    if (!isRead && words > 0 && payload) {
        std::memcpy(out + n, payload, static_cast<std::size_t>(words) * 2);
        n += static_cast<std::size_t>(words) * 2;
    }
    out[n] = checksum(out, n);
    return n + 1;
}

std::size_t answerLength(bool isRead, bool extended, int dataBytes, bool acknowledged) {
    std::size_t n = 3 + (extended ? 3 : 0);
    if (isRead)
        n += static_cast<std::size_t>(dataBytes);
    if (acknowledged)
        n += AREA_ACKNOWLEDGE_BYTES;
    return n;
}

}  // namespace lvsupply::frame

namespace {

using lvsupply::ComCounters;

enum class Op { Read, Readx, Write, Writex, Wrdx };

bool isReadOp(Op op) { return op == Op::Read || op == Op::Readx; }

// The modeless "Communication Problem" box. CANCEL (also Escape or closing) only sets the aborted
// flag; the box stays until the running exchange ends. OK is accepted and ignored.
class ComTimeoutDialog : public QDialog {
public:
    explicit ComTimeoutDialog(QWidget *parent, bool *aborted) : QDialog(parent), m_aborted(aborted) {
        setObjectName(QStringLiteral("ComTimeout"));
        setWindowTitle(QStringLiteral("Communication Problem"));
        setModal(false);
        auto *layout = new QVBoxLayout(this);
        auto *text = new QLabel(QStringLiteral("No communication between the computer and the power supply."), this);
        text->setObjectName(QStringLiteral("ComTimeoutText"));
        layout->addWidget(text);
        auto *row = new QHBoxLayout;
        auto *cancel = new QPushButton(QStringLiteral("CANCEL"), this);
        cancel->setObjectName(QStringLiteral("CANCEL"));
        cancel->setAutoDefault(false);
        row->addStretch();
        row->addWidget(cancel);
        row->addStretch();
        layout->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, [this] { *m_aborted = true; });
        // Leave the focus where it was: the box must not steal keystrokes from the main window.
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    void accept() override {}
    void reject() override { *m_aborted = true; }

private:
    bool *m_aborted;
};

struct RetryState {
    QPointer<ComTimeoutDialog> dialog;
    bool aborted = false;
    int index = 0;
    ComCounters counters;
    ~RetryState() { delete dialog.data(); }
};

RetryState g_retry;
std::mutex g_exchangeMutex;
std::atomic<bool> g_busy{false};
thread_local int t_depth = 0;

enum class Policy { Retry, GiveUp };

Policy retryPolicy(Op op) {
    if (g_retry.aborted) {
        syslog(LOG_WARNING, "User aborted the retry");
        return Policy::GiveUp;
    }
    if (isReadOp(op))
        ++g_retry.counters.readRetries;
    else
        ++g_retry.counters.writeRetries;
    syslog(LOG_WARNING, "*** RETRY *** ");
    if (g_retry.index <= 10) {
        ++g_retry.index;
        return Policy::Retry;
    }
    lvsupply::beep();
    if (!g_retry.dialog) {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            // Without a window system nobody could ever press CANCEL: give up instead of looping.
            LV_CHECK_TEXT(false, "hwndComTimeout != 0");
            return Policy::GiveUp;
        }
        g_retry.dialog = new ComTimeoutDialog(lvsupply::mainWindow(), &g_retry.aborted);
        g_retry.dialog->show();
    }
    // Let a click on CANCEL be handled now.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return Policy::Retry;
}

void closeDialog() {
    if (g_retry.dialog) {
        delete g_retry.dialog.data();
        g_retry.index = 0;
    }
}

// Marks the calling thread inside an exchange; a nested exchange from an event loop that the retry
// dialog runs would otherwise put its frame in the middle of the running one.
struct DepthGuard {
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
};

int exchange(Op op, std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *tx, int txBytes, void *rx,
             int rxBytes, std::uint16_t *status) {
    const bool read = isReadOp(op);
    const bool extended = op == Op::Readx || op == Op::Writex || op == Op::Wrdx;
    const int dataBytes = read ? rxBytes : txBytes;
    // Refuse bad arguments: a length field of more than 4 words or an odd length would make the frame
    // and the answer buffer disagree with each other.
    if (!LV_CHECK(dataBytes >= 0 && dataBytes <= MAX_FRAME_DATA && dataBytes % 2 == 0) || !LV_CHECK(idCmd < 8))
        return COM_ABORTED;
    if (op == Op::Wrdx &&
        (!LV_CHECK(idCmd == CMDID_WRCMD) || !LV_CHECK((idX & AREA_SEND_ACKNOWLEDGE) && !(idX & AREA_DEBUG)) ||
         !LV_CHECK(rxBytes == AREA_ACKNOWLEDGE_BYTES)))
        return COM_ABORTED;
    if (t_depth > 0) {
        syslog(LOG_WARNING, "Exchange refused: another exchange is still running");
        return COM_ABORTED;
    }
    DepthGuard depth;

    std::uint8_t request[16];
    const std::size_t requestLength =
        lvsupply::frame::buildRequest(request, idModGrp, read, idCmd, extended, idX, dataBytes, tx);
    const std::size_t expected = lvsupply::frame::answerLength(read, extended, rxBytes, op == Op::Wrdx);
    std::uint8_t answer[16] = {};

    bool givenUp = false;
    {
        std::lock_guard lock(g_exchangeMutex);
        g_busy = true;
        for (;;) {
            std::uint32_t written = 0;
            if (!siusb.write(request, static_cast<std::uint32_t>(requestLength), &written)) {
                givenUp = true;  // the user quit on a device that cannot be written
                break;
            }
            if (op == Op::Readx && written < 6) {
                givenUp = true;
                break;
            }
            std::uint32_t got = 0;
            siusb.read(answer, static_cast<std::uint32_t>(expected), &got);
            std::uint8_t remainder = 0;
            if (got != expected) {
                const std::uint32_t level = (op == Op::Writex) ? LOG_WARNING : LOG_ERR;
                syslog(level, op == Op::Writex ? "ERROR: Expected %d bytes, got %d bytes" : "Expected %d bytes, got %d bytes",
                       static_cast<int>(expected), static_cast<int>(got));
            } else if (!lvsupply::frame::answerValid(answer, expected, &remainder)) {
                if (op == Op::Read || op == Op::Writex)
                    syslog(LOG_WARNING, "ERROR: Wrong checksum(0x%X)", remainder);
                else
                    syslog(LOG_ERR, "Wrong checksum(0x%X)", remainder);
            } else {
                break;
            }
            siusb.flush();
            if (retryPolicy(op) == Policy::GiveUp) {
                givenUp = true;
                break;
            }
        }
        g_busy = false;
    }
    closeDialog();
    if (givenUp)
        return COM_ABORTED;

    const std::uint8_t answerStatus = answer[1] & 0x7;
    if (answerStatus == ANSWER_MODULE_TIMEOUT) {
        syslog(LOG_WARNING, "Module Timeout");
        if (read)
            ++g_retry.counters.moduleReadErrors;
        else
            ++g_retry.counters.moduleWriteErrors;
        return op == Op::Write ? COM_ABORTED : COM_MODULE_TIMEOUT;
    }
    const std::size_t dataOffset = (answer[1] & 0x08) ? 5 : 2;
    if (read) {
        if (rxBytes > 0 && rx)
            std::memcpy(rx, answer + dataOffset, static_cast<std::size_t>(rxBytes));
        return rxBytes;
    }
    if (answerStatus != ANSWER_ACKNOWLEDGED) {
        syslog(op == Op::Wrdx ? LOG_WARNING : LOG_ERR, "wrong acknowledge");
        return op == Op::Write ? COM_ABORTED : COM_MODULE_TIMEOUT;
    }
    if (op == Op::Wrdx) {
        const std::uint16_t value = static_cast<std::uint16_t>(answer[dataOffset] | (answer[dataOffset + 1] << 8));
        if (status)
            *status = value;
        syslog(LOG_WARNING, "Return status: 0x%X", value);
        return AREA_ACKNOWLEDGE_BYTES;
    }
    syslog(LOG_DEBUG, "OK");
    return txBytes;
}

unsigned long long addr(const void *p) { return reinterpret_cast<unsigned long long>(p); }

int stubRead(std::uint8_t, std::uint8_t, void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubWrite(std::uint8_t, std::uint8_t, const void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubReadx(std::uint8_t, std::uint8_t, std::uint32_t, void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubWritex(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}
int stubWrdx(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int, std::uint16_t *, int) {
    syslog(LOG_ERR, "Unimplemented Function");
    return 0;
}

}  // namespace

int COM_COMMUNICATE::read(std::uint8_t idModGrp, std::uint8_t idCmd, void *rxBuffer, int rxBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::read(idModGrp=0x%X,idCmd=%d,rxBuffer=0x%llX,rxBytes=%d) -> ", idModGrp, idCmd,
           addr(rxBuffer), rxBytes);
    return exchange(Op::Read, idModGrp, idCmd, 0, nullptr, 0, rxBuffer, rxBytes, nullptr);
}

int COM_COMMUNICATE::readx(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, void *rxBuffer, int rxBytes) {
    return exchange(Op::Readx, idModGrp, idCmd, idX, nullptr, 0, rxBuffer, rxBytes, nullptr);
}

int COM_COMMUNICATE::write(std::uint8_t idModGrp, std::uint8_t idCmd, const void *txBuffer, int txBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::write(idModGrp=0x%X,idCmd=%d,txBuffer=0x%llX,txBytes=%d) -> ", idModGrp, idCmd,
           addr(txBuffer), txBytes);
    return exchange(Op::Write, idModGrp, idCmd, 0, txBuffer, txBytes, nullptr, 0, nullptr);
}

int COM_COMMUNICATE::writex(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *txBuffer,
                            int txBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::writex(idModGrp=0x%X,idCmd=%d,idX=0x%X,txBuffer=0x%llX,txBytes=%d) -> ",
           idModGrp, idCmd, idX, addr(txBuffer), txBytes);
    return exchange(Op::Writex, idModGrp, idCmd, idX, txBuffer, txBytes, nullptr, 0, nullptr);
}

int COM_COMMUNICATE::wrdx(std::uint8_t idModGrp, std::uint8_t idCmd, std::uint32_t idX, const void *txBuffer,
                          int txBytes, std::uint16_t *status, int rxBytes) {
    syslog(LOG_DEBUG, "COM_COMMUNICATE::wrdx(idModGrp=0x%X,idCmd=%d,idX=0x%X,txBuffer=0x%llX,txBytes=%d) -> ",
           idModGrp, idCmd, idX, addr(txBuffer), txBytes);
    return exchange(Op::Wrdx, idModGrp, idCmd, idX, txBuffer, txBytes, nullptr, rxBytes, status);
}

TRANSFER_TABLE transfer = {COM_COMMUNICATE::read, COM_COMMUNICATE::write, COM_COMMUNICATE::readx,
                           COM_COMMUNICATE::writex, COM_COMMUNICATE::wrdx};

namespace lvsupply {

void installExchanges() {
    transfer = {COM_COMMUNICATE::read, COM_COMMUNICATE::write, COM_COMMUNICATE::readx, COM_COMMUNICATE::writex,
                COM_COMMUNICATE::wrdx};
}

void installStubs() { transfer = {stubRead, stubWrite, stubReadx, stubWritex, stubWrdx}; }

ComCounters comCounters() { return g_retry.counters; }
bool retryAborted() { return g_retry.aborted; }
int retryIndex() { return g_retry.index; }
bool retryDialogOpen() { return !g_retry.dialog.isNull(); }
void closeRetryDialog() { closeDialog(); }
void resetRetryState() {
    delete g_retry.dialog.data();
    g_retry.aborted = false;
    g_retry.index = 0;
    g_retry.counters = {};
}
bool exchangeBusy() { return g_busy.load(); }

}  // namespace lvsupply
