// USB-to-serial bridge stand-in: simulated controllers behind Unix sockets, real bridges through QtSerialPort.
#include "siusbxp.h"

#include "bridgeframe.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One row of the device list. The simulated flag decides how SI_Open uses path: as a Unix socket
// to connect to, or as a port name for QSerialPort. A string that its source does not supply stays
// empty, as serial does for the ports from OVRA_USB_EXTRA_PORTS.
struct DeviceEntry {
    bool simulated = true;
    std::string path;  // socket path or serial port name
    std::string serial, description, vid, pid;
};

// Held only to swap or copy g_devices. SI_GetNumDevices probes the devices before taking it, so
// slow sockets do not hold up lookups in the old list.
std::mutex g_listMutex;
// Device indexes refer to this snapshot, which SI_GetNumDevices replaces as a whole. It is empty
// until the first such call, and the same index can mean another device after the next one.
std::vector<DeviceEntry> g_devices;
// The time-outs, in milliseconds, are shared by all handles, and are atomic because SI_SetTimeouts
// takes no lock. SI_Read turns its time-out into a deadline once, so a later change does not move
// a read already under way.
std::atomic<std::uint32_t> g_readTimeout{1000};
std::atomic<std::uint32_t> g_writeTimeout{1000};

// Rounds up, so 0.3 ms left becomes 1 and the caller still waits instead of spinning. A deadline
// that has passed gives 0, never a negative number, which sendWithin would take as "wait without
// limit".
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point writeDeadline() { return Clock::now() + std::chrono::milliseconds(g_writeTimeout.load()); }

// Returns a connected descriptor that the caller must close, or -1. A path as long as sun_path is
// refused because its terminating NUL would no longer fit.
int connectSocket(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Splits the "I" payload lines key=value into the product strings.
void parseIdentity(const std::string &text, DeviceEntry *e) {
    // Walks the text line by line. In "serial=A1\r\nvid=1234" the first line loses its '\r', and
    // the last one counts although no newline ends it: end becomes the text size, and pos = end +
    // 1 then stops the loop.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The split is at the first '=', so "description=a=b" keeps the value "a=b". Lines without
        // '=' and unknown keys are skipped, and a repeated key takes its last value.
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "vid")
                e->vid = value;
            else if (key == "pid")
                e->pid = value;
            else if (key == "serial")
                e->serial = value;
            else if (key == "description")
                e->description = value;
        }
        pos = end + 1;
    }
}

}  // namespace

// One open device. Simulated: the socket and the stream parser; real: the serial port.
struct SiDevice {
    bool simulated = true;
    // Stays -1 for a real port, which turns post and pump into no-ops. The struct has no
    // destructor to close it, so whoever sets it also has to close it.
    int fd = -1;
    std::vector<std::uint8_t> inbuf;  // raw socket bytes not yet parsed into messages
    std::deque<std::uint8_t> rx;      // serial-stream bytes from the device
    // Set when the peer closes or the socket fails, and not cleared again: post and pump leave the
    // socket alone from then on. Bytes already in rx can still be read.
    bool gone = false;
    // The baud rate and the line control travel in one message, so both are remembered: changing
    // one sends the other again unchanged.
    std::uint32_t baud = 115200;
    // 0x0800 means 8 data bits in the high byte, parity 0 (none) and stop code 0 (one stop bit),
    // as SI_SetLineControl takes it apart.
    std::uint16_t lineControl = 0x0800;
    // A bridge that has stopped reading fills the socket, as a real one stops taking bytes from the USB
    // side: a message the socket took only in part keeps its rest here, sent before anything else, so that
    // the peer never sees a message cut short; a flush the socket could not take at once (its mask) goes
    // ahead of the next message.
    std::vector<std::uint8_t> outTail;
    // Bit 1 stands for the receive side and bit 2 for the transmit side. Several owed flushes
    // merge by OR into one message.
    std::uint8_t owedFlush = 0;
    // A real port lives on a thread of its own and every operation runs there, so that the device
    // works from whichever thread calls (the GUI thread, a firmware-update worker): a QSerialPort may
    // only be used on the thread it belongs to. The thread runs no event loop: the operations use the
    // port's blocking calls, and hand-overs go through a std::mutex.
    class PortThread : public QThread {
    public:
        // Serves a single task slot. Emptying the slot under the lock is the signal that the work
        // is done, and a task still in the slot when stop is set runs before the thread ends.
        void run() override {
            std::unique_lock lock(m);
            for (;;) {
                cv.wait(lock, [&] { return stop || task; });
                if (!task)
                    return;
                // The task runs without the lock, so other callers can queue up meanwhile. None of
                // them overwrites it, because call waits for an empty slot first.
                lock.unlock();
                task();
                lock.lock();
                task = nullptr;
                cv.notify_all();
            }
        }
        // Waits for the slot to be free, fills it, then blocks until it is emptied again. That
        // block is what lets f refer to the caller's local variables. Called on the port's own
        // thread it would wait for itself, which onPort prevents.
        void call(const std::function<void()> &f) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !task; });
            task = f;
            cv.notify_all();
            cv.wait(lock, [&] { return !task; });
        }
        void finish() {
            {
                std::lock_guard lock(m);
                stop = true;
                cv.notify_all();
            }
            wait();
            // The loop's last unlock before it returned happens before this lock: the thread checker then
            // sees that the thread is done with the mutex and the condition before they are destroyed
            // (it cannot see QThread::wait's own hand-over).
            std::lock_guard lock(m);
        }

    private:
        std::mutex m;
        // Shared by the thread waiting for work and by callers waiting for the slot, hence
        // notify_all: waking a single waiter could pick the wrong one.
        std::condition_variable cv;
        std::function<void()> task;
        bool stop = false;
    };
    // Created, used and destroyed inside onPort, so that the object belongs to portThread for its
    // whole life.
    std::unique_ptr<QSerialPort> port;
    std::unique_ptr<PortThread> portThread;
    // Serialises the calls on one handle. It covers the buffers as well as the order of messages
    // on the socket, so post, parse and pump expect the entry point to hold it once the handle has
    // been given out.
    std::mutex mutex;

    // Runs f on the port's thread and hands back its result. Code already on that thread calls f
    // directly, since queueing would deadlock.
    template <typename F>
    auto onPort(F f) -> decltype(f()) {
        if (QThread::currentThread() == portThread.get())
            return f();
        // A void result cannot be stored in a variable, so it needs its own branch.
        if constexpr (std::is_void_v<decltype(f())>) {
            portThread->call(f);
        } else {
            // The result type has to be default-constructible and assignable. Capturing by
            // reference works because call does not return before the task has run.
            decltype(f()) result{};
            portThread->call([&] { result = f(); });
            return result;
        }
    }

    // The thread starts first, so that the QSerialPort is constructed on it and belongs to it.
    // When opening fails the thread is still running, and the caller has to use closePort before
    // deleting the device.
    bool openPort(const QString &name) {
        portThread = std::make_unique<PortThread>();
        portThread->setObjectName(QStringLiteral("SiPort"));
        portThread->start();
        return onPort([&] {
            port = std::make_unique<QSerialPort>(name);
            return port->open(QIODevice::ReadWrite);
        });
    }

    void closePort() {
        if (!portThread)
            return;
        // The port is closed and destroyed on its own thread, which therefore has to be still
        // running. Only then may finish stop it.
        onPort([&] {
            if (port)
                port->close();
            port.reset();
        });
        // A QThread must not be destroyed while it runs, so the thread is joined before the
        // pointer is reset.
        portThread->finish();
        portThread.reset();
    }

    // How far a message got: whole on the socket; taken in part (its rest kept, it goes once the peer
    // reads again); not taken (the socket stayed full until the deadline); or the peer has gone.
    enum class Posted { Whole, Kept, NotTaken, Gone };

    // Passes one message to the socket by the deadline.
    Posted post(char type, const std::uint8_t *payload, std::size_t size, Clock::time_point deadline) {
        namespace bf = platform::usbxpress::bridgeframe;
        if (gone || fd < 0)
            return Posted::Gone;
        bool failed = false;
        // The rest of an earlier message goes first, or the peer would read the new header as
        // missing payload. While any of it is left the new message is refused, though the tail may
        // have become shorter.
        if (!outTail.empty()) {
            const std::size_t n = bf::sendWithin(fd, outTail.data(), outTail.size(), millisecondsLeft(deadline), &failed);
            outTail.erase(outTail.begin(), outTail.begin() + static_cast<std::ptrdiff_t>(n));
            if (failed) {
                gone = true;
                return Posted::Gone;
            }
            if (!outTail.empty())
                return Posted::NotTaken;
        }
        std::vector<std::uint8_t> msg;
        // An owed flush shares a buffer with the message. With a 2-byte 'D' payload that makes 4 +
        // 5 = 9 bytes; if the socket takes 6, the last 3 are kept in outTail.
        if (owedFlush)
            msg = bf::message('F', &owedFlush, 1);
        const std::vector<std::uint8_t> body = bf::message(type, payload, size);
        msg.insert(msg.end(), body.begin(), body.end());
        const std::size_t n = bf::sendWithin(fd, msg.data(), msg.size(), millisecondsLeft(deadline), &failed);
        if (failed) {
            gone = true;
            return Posted::Gone;
        }
        // Nothing has left, so the owed flush stays owed and the caller can offer the same message
        // again without duplicating it.
        if (n == 0)
            return Posted::NotTaken;
        // Once a single byte has gone, the flush is either sent or part of the tail kept below.
        // Leaving the mask set would send it twice.
        owedFlush = 0;
        if (n == msg.size())
            return Posted::Whole;
        outTail.assign(msg.begin() + static_cast<std::ptrdiff_t>(n), msg.end());
        return Posted::Kept;
    }

    // Moves complete messages from inbuf into rx. Returns false when the peer closed.
    void parse() {
        // Only 'D' payloads reach rx; the identity and other types are consumed and dropped. An
        // incomplete message stays at the front of inbuf until pump adds its remaining bytes.
        const std::size_t taken =
            platform::usbxpress::bridgeframe::takeMessages(inbuf, [this](std::uint8_t type, const std::uint8_t *p, std::size_t len) {
                if (type == 'D')
                    rx.insert(rx.end(), p, p + len);
                return true;
            });
        inbuf.erase(inbuf.begin(), inbuf.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    // Reads what the socket holds, waiting up to timeoutMs for something to arrive.
    void pump(int timeoutMs) {
        // Makes one poll and at most one read of 4096 bytes, so it can return with only part of a
        // message taken in. A caller that needs a certain amount has to loop, as SI_Read does.
        if (gone || fd < 0)
            return;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0)
            return;
        std::uint8_t buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // A read of 0 bytes means the peer closed the connection. EAGAIN and EINTR only mean there
        // is nothing this time and leave the device usable.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            gone = true;
            return;
        }
        if (n > 0) {
            inbuf.insert(inbuf.end(), buf, buf + n);
            parse();
        }
    }
};

namespace platform::usbxpress {
// The first variable that is set and not empty wins. The last resort has the user id in its name,
// so different users get different folders.
std::string simulatorFolder() {
    if (const char *dir = std::getenv("OVRA_SIM_DIR"); dir && *dir)
        return dir;
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/xakvo-sim";
    return "/tmp/xakvo-sim-" + std::to_string(::getuid());
}
}  // namespace platform::usbxpress

namespace {

// Builds the list in a fixed order: simulated devices, then the extra ports from the environment,
// then the system's serial ports. A socket that accepts the connection but stays silent costs
// about half a second.
std::vector<DeviceEntry> enumerate() {
    std::vector<DeviceEntry> list;
    const std::string folder = platform::usbxpress::simulatorFolder();
    std::vector<std::string> names;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".sock") == 0)
                names.push_back(n);
        }
        ::closedir(d);
    }
    // Directory order is not defined. Sorting gives the same sockets the same indexes from one
    // enumeration to the next.
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        DeviceEntry e;
        e.path = folder + "/" + n;
        int fd = connectSocket(e.path);
        if (fd < 0)
            continue;  // a stale socket file: nobody listens, no device
        // The device introduces itself first; wait briefly for that message.
        SiDevice probe;
        // The probe serves only as a buffer and a flag here. The descriptor is closed by hand
        // below, whether or not an identity arrived.
        probe.fd = fd;
        std::string identity;
        bool got = false;
        auto deadline = Clock::now() + std::chrono::milliseconds(500);
        while (!got && !probe.gone && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waiting in slices of 50 ms returns to the loop condition, which checks the overall
            // deadline.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[1024];
            ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) {
                probe.gone = true;
                break;
            }
            probe.inbuf.insert(probe.inbuf.end(), buf, buf + r);
            // Only a complete 'I' message at the front counts. The length is low byte first: 0x2C,
            // 0x01 gives 0x2C + 0x100 = 300, so 303 bytes must be there before the payload is
            // copied.
            if (probe.inbuf.size() >= 3) {
                std::size_t len = probe.inbuf[1] | (probe.inbuf[2] << 8);
                if (probe.inbuf.size() >= 3 + len && probe.inbuf[0] == 'I') {
                    identity.assign(probe.inbuf.begin() + 3, probe.inbuf.begin() + 3 + len);
                    got = true;
                }
            }
        }
        ::close(fd);
        if (!got)
            continue;
        parseIdentity(identity, &e);
        list.push_back(e);
    }
    // OVRA_USB_EXTRA_PORTS: "path,vid,pid;..." real serial devices the port list does not show with a
    // vendor and product id (tests drive a pseudo-terminal through the real-port path).
    if (const char *extra = std::getenv("OVRA_USB_EXTRA_PORTS"); extra && *extra) {
        for (const QString &entry : QString::fromLocal8Bit(extra).split(';', Qt::SkipEmptyParts)) {
            // An entry needs exactly three fields, otherwise it is skipped. The ids are kept as
            // written, without the four-digit formatting used for system ports below.
            const QStringList f = entry.split(',');
            if (f.size() != 3)
                continue;
            DeviceEntry e;
            e.simulated = false;
            e.path = f[0].toStdString();
            e.vid = f[1].toStdString();
            e.pid = f[2].toStdString();
            e.description = "Serial device";
            list.push_back(e);
        }
    }
    // The variable's presence is enough to leave these ports out, even with an empty value.
    if (!std::getenv("OVRA_USB_NO_SERIAL")) {
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
                continue;
            DeviceEntry e;
            e.simulated = false;
            e.path = info.portName().toStdString();
            char hex[8];
            // Ids become four upper-case hex digits with leading zeros, so 0x1A2 reads "01A2". A
            // 16-bit value and its NUL take 5 of the 8 bytes.
            std::snprintf(hex, sizeof hex, "%04X", info.vendorIdentifier());
            e.vid = hex;
            std::snprintf(hex, sizeof hex, "%04X", info.productIdentifier());
            e.pid = hex;
            e.serial = info.serialNumber().toStdString();
            e.description = info.description().toStdString();
            list.push_back(e);
        }
    }
    return list;
}

// Copies the entry while holding the lock, so the caller can go on using it after another
// enumeration has replaced the list.
bool entryAt(std::uint32_t index, DeviceEntry *out) {
    std::lock_guard lock(g_listMutex);
    if (index >= g_devices.size())
        return false;
    *out = g_devices[index];
    return true;
}

// Simulated only: false when the line settings could not be passed within the write time-out.
bool applyLine(SiDevice *d) {
    // Both values go low byte first: 115200 is 0x0001C200 and becomes 00 C2 01 00, and line
    // control 0x0800 becomes 00 08.
    std::uint8_t p[6] = {static_cast<std::uint8_t>(d->baud), static_cast<std::uint8_t>(d->baud >> 8),
                         static_cast<std::uint8_t>(d->baud >> 16), static_cast<std::uint8_t>(d->baud >> 24),
                         static_cast<std::uint8_t>(d->lineControl), static_cast<std::uint8_t>(d->lineControl >> 8)};
    const SiDevice::Posted posted = d->post('L', p, sizeof p, writeDeadline());
    // A message taken in part counts as passed, because post sends its rest ahead of anything that
    // follows.
    return posted == SiDevice::Posted::Whole || posted == SiDevice::Posted::Kept;
}

}  // namespace

SI_STATUS SI_GetNumDevices(std::uint32_t *numDevices) {
    if (!numDevices)
        return SI_BAD_PARAMETER;
    auto list = enumerate();
    std::lock_guard lock(g_listMutex);
    g_devices = std::move(list);
    *numDevices = static_cast<std::uint32_t>(g_devices.size());
    return SI_SUCCESS;
}

SI_STATUS SI_GetProductString(std::uint32_t deviceIndex, char *buffer, std::uint32_t selector) {
    if (!buffer)
        return SI_BAD_PARAMETER;
    DeviceEntry e;
    if (!entryAt(deviceIndex, &e))
        return SI_NO_SUCH_DEVICE;
    const std::string *s = nullptr;
    switch (selector) {
    case SI_RETURN_SERIAL_NUMBER: s = &e.serial; break;
    case SI_RETURN_DESCRIPTION: s = &e.description; break;
    case SI_RETURN_VID: s = &e.vid; break;
    case SI_RETURN_PID: s = &e.pid; break;
    default: return SI_BAD_PARAMETER;
    }
    // Longer strings are cut to leave room for the NUL, so a caller's buffer of SI_MAX_STRING
    // bytes is always enough.
    std::size_t n = std::min<std::size_t>(s->size(), SI_MAX_STRING - 1);
    std::memcpy(buffer, s->data(), n);
    buffer[n] = '\0';
    return SI_SUCCESS;
}

SI_STATUS SI_Open(std::uint32_t deviceIndex, SI_HANDLE *handle) {
    if (!handle)
        return SI_BAD_PARAMETER;
    *handle = nullptr;
    DeviceEntry e;
    if (!entryAt(deviceIndex, &e))
        return SI_NO_SUCH_DEVICE;
    auto dev = std::make_unique<SiDevice>();
    dev->simulated = e.simulated;
    if (e.simulated) {
        dev->fd = connectSocket(e.path);
        if (dev->fd < 0)
            return SI_OPEN_FAILED;
        // Drop the identity message: only the serial stream matters from here on.
        auto deadline = Clock::now() + std::chrono::milliseconds(500);
        // Ends with the first bytes that arrive. If the device stays silent for the 500 ms the
        // open still succeeds, and an identity that comes later is dropped by parse.
        while (dev->inbuf.empty() && !dev->gone && Clock::now() < deadline) {
            pollfd p{dev->fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[1024];
            ssize_t r = ::recv(dev->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) {
                dev->gone = true;
                break;
            }
            dev->inbuf.insert(dev->inbuf.end(), buf, buf + r);
        }
        if (dev->gone) {
            ::close(dev->fd);
            return SI_OPEN_FAILED;
        }
        // Discards the identity but keeps serial data that came in the same read, which a plain
        // clear of inbuf would lose.
        dev->parse();
    } else {
        if (!dev->openPort(QString::fromStdString(e.path))) {
            // The port's thread runs even though the port did not open, so it has to be stopped
            // before dev is destroyed.
            dev->closePort();
            return SI_OPEN_FAILED;
        }
    }
    *handle = dev.release();
    return SI_SUCCESS;
}

// Ends the handle's life: the device is deleted here, so no other call may be using the handle and
// none may follow.
SI_STATUS SI_Close(SI_HANDLE handle) {
    if (!handle)
        return SI_BAD_HANDLE;
    if (handle->fd >= 0)
        ::close(handle->fd);
    handle->closePort();
    delete handle;
    return SI_SUCCESS;
}

SI_STATUS SI_Read(SI_HANDLE h, void *buffer, std::uint32_t bytesToRead, std::uint32_t *bytesReturned) {
    if (!h)
        return SI_BAD_HANDLE;
    if (!buffer || !bytesReturned)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    *bytesReturned = 0;
    auto *out = static_cast<std::uint8_t *>(buffer);
    // One deadline covers the whole read, so bytes trickling in do not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_readTimeout.load());
    if (h->simulated) {
        // Bytes left in rx by earlier calls count first, and the socket is touched only if they
        // are too few. With 10 bytes asked for and 4 there at the deadline, the read succeeds with
        // 4; it reports an error only when it has none.
        while (h->rx.size() < bytesToRead && !h->gone) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            h->pump(static_cast<int>(left));
        }
        std::uint32_t n = std::min<std::uint32_t>(bytesToRead, static_cast<std::uint32_t>(h->rx.size()));
        std::copy_n(h->rx.begin(), n, out);
        h->rx.erase(h->rx.begin(), h->rx.begin() + n);
        *bytesReturned = n;
        if (n == 0)
            return h->gone ? SI_READ_FAILED : SI_READ_TIMED_OUT;
        return SI_SUCCESS;
    }
    return h->onPort([&] {
        std::uint32_t got = 0;
        while (got < bytesToRead) {
            // Returns 0 when nothing is buffered, which is not an error: the loop goes on to wait
            // for more until the deadline.
            qint64 n = h->port->read(reinterpret_cast<char *>(out + got), bytesToRead - got);
            if (n < 0)
                return SI_STATUS(SI_READ_FAILED);
            got += static_cast<std::uint32_t>(n);
            if (got >= bytesToRead)
                break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !h->port->waitForReadyRead(static_cast<int>(left)))
                break;
        }
        *bytesReturned = got;
        return got ? SI_STATUS(SI_SUCCESS) : SI_STATUS(SI_READ_TIMED_OUT);
    });
}

SI_STATUS SI_Write(SI_HANDLE h, const void *buffer, std::uint32_t bytesToWrite, std::uint32_t *bytesWritten) {
    if (!h)
        return SI_BAD_HANDLE;
    if (!buffer || !bytesWritten)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    *bytesWritten = 0;
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    if (h->simulated) {
        // Within the write time-out, as a bridge that stops taking bytes makes the write time out: the bytes
        // taken by then are written (a chunk taken in part goes once the bridge reads again).
        const Clock::time_point deadline = writeDeadline();
        std::uint32_t done = 0;
        while (done < bytesToWrite) {
            // The frame's length field has 16 bits, so 70000 bytes go out as messages of 65535 and
            // 4465.
            const std::uint32_t chunk = std::min<std::uint32_t>(bytesToWrite - done, 0xFFFF);
            const SiDevice::Posted posted = h->post('D', in + done, chunk, deadline);
            if (posted == SiDevice::Posted::Gone) {
                *bytesWritten = done;
                return SI_WRITE_FAILED;
            }
            // A chunk taken in part counts as written in full, since its rest is in outTail;
            // writing it again would duplicate data. A chunk not taken is left out of the count,
            // and the caller can repeat from there.
            if (posted != SiDevice::Posted::NotTaken)
                done += chunk;
            if (posted != SiDevice::Posted::Whole) {
                *bytesWritten = done;
                return SI_WRITE_TIMED_OUT;
            }
        }
        *bytesWritten = done;
        return SI_SUCCESS;
    }
    return h->onPort([&] {
        qint64 n = h->port->write(reinterpret_cast<const char *>(in), bytesToWrite);
        if (n < 0)
            return SI_STATUS(SI_WRITE_FAILED);
        // waitForBytesWritten also returns false when nothing was left to wait for. Only bytes
        // still queued make it a time-out.
        if (!h->port->waitForBytesWritten(static_cast<int>(g_writeTimeout.load())) && h->port->bytesToWrite() > 0)
            return SI_STATUS(SI_WRITE_TIMED_OUT);
        *bytesWritten = static_cast<std::uint32_t>(n);
        return SI_STATUS(SI_SUCCESS);
    });
}

SI_STATUS SI_FlushBuffers(SI_HANDLE h, std::uint8_t flushTransmit, std::uint8_t flushReceive) {
    if (!h)
        return SI_BAD_HANDLE;
    std::lock_guard lock(h->mutex);
    if (h->simulated) {
        std::uint8_t mask = (flushReceive ? 1 : 0) | (flushTransmit ? 2 : 0);
        if (flushReceive) {
            // Bytes already on their way count as received: drop them too.
            h->pump(0);
            // Only parsed bytes are dropped. The start of an unfinished message stays in inbuf,
            // because removing it would make parse take the payload that follows for a header.
            h->rx.clear();
        }
        // Not waited for: a bridge takes its flush beside the data it no longer reads. Owed, it goes ahead
        // of the next message.
        if (h->post('F', &mask, 1, Clock::now()) == SiDevice::Posted::NotTaken)
            h->owedFlush |= mask;
        return SI_SUCCESS;
    }
    QSerialPort::Directions dirs;
    if (flushReceive)
        dirs |= QSerialPort::Input;
    if (flushTransmit)
        dirs |= QSerialPort::Output;
    h->onPort([&] { h->port->clear(dirs); });
    return SI_SUCCESS;
}

SI_STATUS SI_SetTimeouts(std::uint32_t readTimeoutMs, std::uint32_t writeTimeoutMs) {
    g_readTimeout = readTimeoutMs;
    g_writeTimeout = writeTimeoutMs;
    return SI_SUCCESS;
}

SI_STATUS SI_GetTimeouts(std::uint32_t *readTimeoutMs, std::uint32_t *writeTimeoutMs) {
    if (!readTimeoutMs || !writeTimeoutMs)
        return SI_BAD_PARAMETER;
    *readTimeoutMs = g_readTimeout;
    *writeTimeoutMs = g_writeTimeout;
    return SI_SUCCESS;
}

SI_STATUS SI_CheckRXQueue(SI_HANDLE h, std::uint32_t *numBytesInQueue, std::uint32_t *queueStatus) {
    if (!h)
        return SI_BAD_HANDLE;
    if (!numBytesInQueue || !queueStatus)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    std::uint32_t n;
    if (h->simulated) {
        // Nothing reads the socket between calls, so the arrived bytes have to be taken in before
        // counting.
        h->pump(0);
        n = static_cast<std::uint32_t>(h->rx.size());
    } else {
        n = h->onPort([&] {
            h->port->waitForReadyRead(0);  // no event loop on the port's thread takes bytes in meanwhile
            return static_cast<std::uint32_t>(h->port->bytesAvailable());
        });
    }
    *numBytesInQueue = n;
    *queueStatus = n ? SI_RX_READY : SI_RX_EMPTY;
    return SI_SUCCESS;
}

SI_STATUS SI_SetBaudRate(SI_HANDLE h, std::uint32_t baudRate) {
    if (!h)
        return SI_BAD_HANDLE;
    if (baudRate == 0)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    // Stored before sending, because applyLine builds its message from the device's fields.
    h->baud = baudRate;
    if (h->simulated)
        return applyLine(h) ? SI_SUCCESS : SI_LINE_FAILED;
    return h->onPort([&] { return h->port->setBaudRate(static_cast<qint32>(baudRate)); }) ? SI_SUCCESS : SI_LINE_FAILED;
}

SI_STATUS SI_SetLineControl(SI_HANDLE h, std::uint16_t lineControl) {
    if (!h)
        return SI_BAD_HANDLE;
    // For example 0x0811 splits into data 8, parity 1 (odd) and stop 1 (one and a half bits).
    const int stop = lineControl & 0x0F, parity = (lineControl >> 4) & 0x0F, data = lineControl >> 8;
    // These limits also keep parity and stop within the two lookup tables below, and data within
    // the values that can be cast to QSerialPort::DataBits.
    if (data < 5 || data > 8 || parity > 4 || stop > 2)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    h->lineControl = lineControl;
    if (h->simulated)
        return applyLine(h) ? SI_SUCCESS : SI_LINE_FAILED;
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    static const QSerialPort::StopBits stops[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                                  QSerialPort::TwoStop};
    bool ok = h->onPort([&] {
        return h->port->setDataBits(static_cast<QSerialPort::DataBits>(data)) &&
               h->port->setParity(parities[parity]) && h->port->setStopBits(stops[stop]);
    });
    return ok ? SI_SUCCESS : SI_LINE_FAILED;
}

SI_STATUS SI_SetFlowControl(SI_HANDLE h, std::uint8_t ctsMask, std::uint8_t rtsMask, std::uint8_t dtrMask,
                            std::uint8_t dcdMask, std::uint8_t dsrMask, bool xonXoff) {
    if (!h)
        return SI_BAD_HANDLE;
    if (rtsMask > SI_FIRMWARE_CONTROLLED || dtrMask > SI_FIRMWARE_CONTROLLED)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    // Only the held-active setting raises a line; the other accepted values give false.
    const bool rts = rtsMask == SI_HELD_ACTIVE, dtr = dtrMask == SI_HELD_ACTIVE;
    if (h->simulated) {
        // The simulator is told the RTS and DTR levels only; the remaining arguments have no
        // effect on it.
        std::uint8_t p[2] = {static_cast<std::uint8_t>(rts), static_cast<std::uint8_t>(dtr)};
        const SiDevice::Posted posted = h->post('M', p, 2, writeDeadline());
        return posted == SiDevice::Posted::Whole || posted == SiDevice::Posted::Kept ? SI_SUCCESS : SI_LINE_FAILED;
    }
    bool ok = h->onPort([&] {
        // Software flow control wins over the CTS handshake if both are asked for. The DCD and DSR
        // masks are not used.
        bool ok = h->port->setFlowControl(xonXoff ? QSerialPort::SoftwareControl
                                          : (ctsMask == SI_HANDSHAKE_LINE ? QSerialPort::HardwareControl
                                                                          : QSerialPort::NoFlowControl));
        // A firmware-controlled line is left as it is. The setter stands before "&& ok" so that it
        // runs even when an earlier step failed.
        if (rtsMask != SI_FIRMWARE_CONTROLLED)
            ok = h->port->setRequestToSend(rts) && ok;
        if (dtrMask != SI_FIRMWARE_CONTROLLED)
            ok = h->port->setDataTerminalReady(dtr) && ok;
        return ok;
    });
    return ok ? SI_SUCCESS : SI_LINE_FAILED;
}

SI_STATUS SI_GetModemStatus(SI_HANDLE h, std::uint8_t *modemStatus) {
    if (!h)
        return SI_BAD_HANDLE;
    if (!modemStatus)
        return SI_BAD_PARAMETER;
    std::lock_guard lock(h->mutex);
    if (h->simulated) {
        // The simulated controller always holds its outputs ready.
        *modemStatus = SI_MODEM_CTS | SI_MODEM_DSR | SI_MODEM_DCD;
        return h->gone ? SI_READ_FAILED : SI_SUCCESS;
    }
    // The signals are read once on the port's thread, so the bits translated below belong to one
    // snapshot.
    auto s = h->onPort([&] { return h->port->pinoutSignals(); });
    std::uint8_t v = 0;
    if (s & QSerialPort::ClearToSendSignal) v |= SI_MODEM_CTS;
    if (s & QSerialPort::DataSetReadySignal) v |= SI_MODEM_DSR;
    if (s & QSerialPort::RingIndicatorSignal) v |= SI_MODEM_RI;
    if (s & QSerialPort::DataCarrierDetectSignal) v |= SI_MODEM_DCD;
    if (s & QSerialPort::DataTerminalReadySignal) v |= SI_MODEM_DTR;
    if (s & QSerialPort::RequestToSendSignal) v |= SI_MODEM_RTS;
    *modemStatus = v;
    return SI_SUCCESS;
}
