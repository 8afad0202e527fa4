// The simulated bridge: one Unix-socket listener, one host connection at a time, bridge messages to bytes.
#include "lvsim/bridge.h"

#include "bridgeframe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sim::lvsim {

namespace {

using platform::usbxpress::bridgeframe::sendMessage;

// Grows the path one character at a time and creates the prefix reached at each slash and at the
// end: "/tmp/a/b" makes /tmp, /tmp/a, then /tmp/a/b. The empty prefix before a leading slash is
// skipped. Results are ignored because a folder that already exists also fails; a folder that is
// really absent shows up when plug() binds.
void makeFolder(const std::string &folder) {
    std::string path;
    for (std::size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            if (!path.empty())
                ::mkdir(path.c_str(), 0700);
        }
        if (i < folder.size())
            path += folder[i];
    }
}

}  // namespace

Bridge::Bridge(Controller &controller, std::string folder, std::string name)
    : m_controller(controller), m_folder(std::move(folder)), m_name(std::move(name)) {
    m_path = m_folder + "/" + m_name + ".sock";
}

Bridge::~Bridge() { stop(); }

// The wake pipe comes first, since plug() and the thread both use it. Listening starts before the
// thread, so a failure there can be returned to the caller. Both pipe ends are non-blocking: run()
// can drain until empty, and a full pipe never blocks a writer.
bool Bridge::start(std::string *error) {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    if (!plug()) {
        if (error)
            *error = "cannot listen at " + m_path + ": " + std::strerror(errno);
        return false;
    }
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

// Does nothing while already listening, so it serves both start() and a later replug.
bool Bridge::plug() {
    if (m_listenFd >= 0)
        return true;
    makeFolder(m_folder);
    sockaddr_un addr{};
    // The path must fit with its terminating zero, hence >= and not >; the copy below relies on
    // it.
    if (m_path.size() >= sizeof(addr.sun_path))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    ::unlink(m_path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    // The request is cleared before the new descriptor is stored; the other way round, run() could
    // still see the request and close the fresh listener.
    m_unplug = false;
    m_listenFd = fd;
    // Wakes a running poll so that its set is rebuilt with the listener. During start() the byte
    // waits in the pipe for the thread's first pass.
    if (m_wake[1] >= 0) {
        char c = 'p';
        (void)!::write(m_wake[1], &c, 1);
    }
    return true;
}

// Only asks: run() does the closing, as it owns the connection. The wait is bounded at 200 times 5
// ms, about one second, so a thread busy sleeping in an answer delay cannot hang the caller.
void Bridge::unplug() {
    m_unplug = true;
    char c = 'u';
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &c, 1);
    // Wait until the thread has let go of the sockets, so that the device is gone on return.
    for (int i = 0; i < 200 && m_listenFd >= 0 && m_thread.joinable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// While reading is off, run() leaves the connection out of its poll set, so host bytes pile up in
// the socket. The wake byte applies the change at once instead of at the next poll timeout.
void Bridge::setReading(bool reading) {
    m_reading = reading;
    char c = 'r';
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &c, 1);
}

// May be called repeatedly, as by main and then the destructor: descriptors become -1 and a joined
// thread is no longer joinable. The join must precede the closing, because run() uses the listener
// and the pipe until it returns.
void Bridge::stop() {
    if (m_thread.joinable()) {
        m_stop = true;
        char c = 's';
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(m_path.c_str());
    }
    for (int &fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// The thread's loop, sole owner of the connection, the input buffer and the queue of held answers.
// Each pass handles an unplug, polls, then sends at most one stray byte and one due answer before
// it accepts a host or reads from it. Other threads steer it through member flags and the wake
// pipe.
void Bridge::run() {
    int conn = -1;
    std::vector<std::uint8_t> inbuf;
    auto lastByte = std::chrono::steady_clock::now();
    // The keep-sending fault: stray bytes until then, one every kStrayEvery.
    constexpr auto kStrayEvery = std::chrono::milliseconds(10);
    std::chrono::steady_clock::time_point strayUntil{}, lastStray{};
    // The stall and repeat faults: answers held back, sent in order from nextQueued on; an answer the stall
    // held back queuedSpacing after the one before it, a copy of an answer sent again repeatSpacingMs after
    // it, an answer that only waited behind copies at once after them.
    enum class Held { Late, Copy, Behind };
    struct Queued {
        std::vector<std::uint8_t> bytes;
        Held kind;
    };
    std::deque<Queued> queued;
    std::chrono::steady_clock::time_point nextQueued{};
    std::chrono::milliseconds queuedSpacing{0};
    // The copies of an answer about to go out (late: the stall held it back), ahead of everything still held.
    auto queueCopies = [&](const std::vector<std::uint8_t> &answer, bool late) {
        // Copies go to the front so that they follow their original before any other held answer.
        // The result tells the caller whether a send time must be set for them.
        const int copies = m_controller.takeRepeat(late);
        for (int i = 0; i < copies; ++i)
            queued.push_front({answer, Held::Copy});
        m_held = static_cast<int>(queued.size());
        return copies > 0;
    };
    // The gap depends on the answer about to go, not the one just sent. With repeatSpacingMs 30
    // and one copy, an answer sent at 0 is followed by its copy at 30 ms, and an answer waiting
    // behind it becomes due immediately after.
    auto spacingBefore = [&](const Queued &q) {
        switch (q.kind) {
        case Held::Copy: return std::chrono::milliseconds(m_controller.faults().repeatSpacingMs);
        case Held::Late: return queuedSpacing;
        case Held::Behind: break;
        }
        return std::chrono::milliseconds(0);
    };
    // Clears everything that belongs to one host, including the controller's half-received
    // request, so the next host starts fresh. Also valid without a connection.
    auto dropConnection = [&] {
        if (conn >= 0)
            ::close(conn);
        conn = -1;
        inbuf.clear();
        queued.clear();
        m_held = 0;
        m_connected = false;
        m_controller.dropPartialRequest();
    };
    while (!m_stop) {
        if (m_unplug) {
            dropConnection();
            if (m_listenFd >= 0) {
                ::close(m_listenFd);
                ::unlink(m_path.c_str());
                // Set last, because unplug() waits for this value: by then the connection is
                // closed and the socket file removed.
                m_listenFd = -1;
            }
        }
        pollfd fds[3];
        int n = 0;
        fds[n++] = {m_wake[0], POLLIN, 0};
        // The listener is polled only without a connection, so further hosts wait in the backlog.
        // An index of -1 marks a descriptor left out of this pass.
        const int listenIndex = (m_listenFd >= 0 && conn < 0) ? n : -1;
        if (listenIndex >= 0)
            fds[n++] = {m_listenFd, POLLIN, 0};
        const int connIndex = conn >= 0 && m_reading ? n : -1;
        if (connIndex >= 0)
            fds[n++] = {conn, POLLIN, 0};
        const int strayEveryMs = m_controller.faults().strayEveryMs;
        const bool straying = conn >= 0 && (std::chrono::steady_clock::now() < strayUntil || strayEveryMs > 0);
        int timeoutMs = straying ? 5 : 20;
        if (!queued.empty()) {
            // Rounded up, as a remainder of 0.4 ms cut to 0 would spin until due. The clamp turns
            // an overdue -4 into 0 and caps 300 at the usual 5 or 20.
            const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(nextQueued - std::chrono::steady_clock::now());
            timeoutMs = std::clamp(static_cast<int>(untilNext.count()), 0, timeoutMs);
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
        // A signal may interrupt the poll; revents were initialised to 0, so the pass then goes on
        // as after a timeout.
        if (r < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char buf[16];
            // The byte values carry no meaning here, the flags do. Left unread, they would make
            // each later poll return immediately.
            while (::read(m_wake[0], buf, sizeof buf) > 0) {
            }
        }
        // A request left half-way for a while is dropped: the host flushes and sends it again.
        if (conn >= 0 && m_controller.hasPartialRequest() &&
            std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(50))
            m_controller.dropPartialRequest();
        if (const auto now = std::chrono::steady_clock::now();
            conn >= 0 && ((now < strayUntil && now - lastStray >= kStrayEvery) ||
                          (strayEveryMs > 0 && now - lastStray >= std::chrono::milliseconds(strayEveryMs)))) {
            lastStray = now;
            if (!sendMessage(conn, 'D', {0x55})) {
                dropConnection();
                continue;
            }
        }
        if (const auto now = std::chrono::steady_clock::now(); conn >= 0 && !queued.empty() && now >= nextQueued) {
            // No longer held once it is on its way: counted out before the host can read it (its copies, if
            // any, counted in).
            const Queued next = std::move(queued.front());
            queued.pop_front();
            // Copies are excluded, or each copy would ask for copies of its own.
            if (next.kind != Held::Copy)
                queueCopies(next.bytes, next.kind == Held::Late);
            m_held = static_cast<int>(queued.size());
            const bool sent = sendMessage(conn, 'D', next.bytes);
            // The spacing as set now: a test may let the controller catch up faster once it has seen enough.
            // Once the queue is empty the controller has caught up: the next request is answered at once.
            queuedSpacing = std::chrono::milliseconds(m_controller.faults().queuedAnswerSpacingMs);
            nextQueued = queued.empty() ? std::chrono::steady_clock::time_point{} : now + spacingBefore(queued.front());
            if (!sent) {
                dropConnection();
                continue;
            }
        }
        if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) {
            conn = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                ++m_connections;
                m_connected = true;
                const auto &d = m_controller.description();
                std::string id = "vid=" + d.vidText + "\npid=" + d.pidText + "\nserial=" + d.serial +
                                 "\ndescription=" + d.description + "\n";
                if (!sendMessage(conn, 'I', std::vector<std::uint8_t>(id.begin(), id.end())))
                    dropConnection();
            }
            // This pass polled without the new connection, so reading from it has to wait for the
            // next one.
            continue;
        }
        // Hang-up and error also lead to recv, whose zero or negative result drops the connection.
        if (connIndex < 0 || !(fds[connIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        std::uint8_t buf[4096];
        ssize_t got = ::recv(conn, buf, sizeof buf, 0);
        if (got <= 0) {
            dropConnection();
            continue;
        }
        // A stream socket may split or join messages, so bytes collect here and an incomplete tail
        // stays for the next read.
        inbuf.insert(inbuf.end(), buf, buf + got);
        bool dropped = false;
        const std::size_t pos = platform::usbxpress::bridgeframe::takeMessages(
            inbuf, [&](std::uint8_t type, const std::uint8_t *p, std::size_t len) {
                if (type == 'D' && len > 0) {
                    lastByte = std::chrono::steady_clock::now();
                    auto answer = m_controller.receive(p, len);
                    if (answer.empty())
                        return true;
                    bool stallBegins = false;
                    // A stall can begin only with an empty queue, so answers arriving during one
                    // do not restart it. With a stall of 300 ms and a spacing of 100, answers
                    // produced at 0, 10 and 20 ms leave at about 300, 400 and 500.
                    if (queued.empty()) {
                        if (const int stall = m_controller.takeStall(answer.size()); stall > 0) {
                            queuedSpacing = std::chrono::milliseconds(m_controller.faults().queuedAnswerSpacingMs);
                            nextQueued = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall);
                            stallBegins = true;
                        }
                    }
                    if (!queued.empty() || std::chrono::steady_clock::now() < nextQueued) {
                        // Behind the answers still held back: late while the stall holds any of them.
                        const bool late = stallBegins || std::any_of(queued.begin(), queued.end(),
                                                                     [](const Queued &q) { return q.kind == Held::Late; });
                        queued.push_back({std::move(answer), late ? Held::Late : Held::Behind});
                        m_held = static_cast<int>(queued.size());
                        return true;
                    }
                    // Unlike the queue, this delay sleeps on the bridge thread, so no further
                    // request is read meanwhile. With an addressee list, answers that have bit
                    // 0x08 set in byte 1 are not delayed.
                    if (const Faults f = m_controller.faults();
                        f.answerDelayMs > 0 &&
                        (f.delayedAddressees.empty() ||
                         (!(answer[1] & 0x08) &&
                          std::find(f.delayedAddressees.begin(), f.delayedAddressees.end(), answer[0]) !=
                              f.delayedAddressees.end())))
                        std::this_thread::sleep_for(std::chrono::milliseconds(f.answerDelayMs));
                    // The queue is empty at this point, so its front is now a copy. Queuing before
                    // the send means the held count already includes the copies when the host sees
                    // the answer.
                    if (queueCopies(answer, false))
                        nextQueued = std::chrono::steady_clock::now() + spacingBefore(queued.front());
                    if (!sendMessage(conn, 'D', answer)) {
                        dropped = true;
                        return false;
                    }
                    if (int ms = m_controller.faults().keepSendingMs; ms > 0)
                        strayUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                } else if (type == 'L' && len >= 6) {
                    // Both numbers are little-endian: bytes 00 C2 01 00 give 0x1C200, or 115200.
                    // The cast keeps a high top byte from being shifted into the sign bit of an
                    // int.
                    m_controller.setLine(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24),
                                         static_cast<std::uint16_t>(p[4] | (p[5] << 8)));
                } else if (type == 'M' && len >= 2) {
                    m_controller.setModemLines(p[0] != 0, p[1] != 0);
                } else if (type == 'F') {
                    m_controller.noteFlush();
                }
                return true;
            });
        // The connection is dropped only after the walk: dropping clears the buffer being walked.
        if (dropped)
            dropConnection();
        // After a drop the buffer is already empty and pos no longer fits it, hence the check.
        if (conn >= 0)
            inbuf.erase(inbuf.begin(), inbuf.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    // Reached on a stop request or a failed poll; the listener is left for stop() to close.
    dropConnection();
}

}  // namespace sim::lvsim
