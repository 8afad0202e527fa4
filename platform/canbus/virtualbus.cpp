// Virtual CAN bus server: poll() loop over the listening socket and the client connections.
#include "virtualbus.h"

#include <pthread.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace canbus {

namespace {

// What a client that asked for reports on an interface has sent there, and what it was told.
struct Reports {
    uint64_t frames = 0;          // its frames on the interface so far (the last one's number)
    enum class Fate { None, Taken, Untaken } last = Fate::None;  // of its last frame
    uint64_t judgeAfter = 0;      // the fate of the first frame numbered above this is reported
    bool judge = false;           // ... while this is set
    // Its last frame, while nobody has taken it: a controller alone on its bus sends it again and again until
    // a node acknowledges it, so the first node to join takes it (and the sender learns of it at once).
    std::string unacked;
};

struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    std::set<std::string> interfaces;
    std::map<std::string, Reports> reports;  // interfaces whose frames' fates are reported
};

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

}  // namespace

VirtualBusServer::~VirtualBusServer()
{
    stop();
}

bool VirtualBusServer::start(uint16_t port, std::string *error, const std::string &address)
{
    if (running())
        return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        if (error) *error = "virtual CAN bus: not an IPv4 address: " + address;
        ::close(fd);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
        if (error) *error = "virtual CAN bus on port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    setNonBlocking(fd);
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        ::close(fd);
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    m_listenFd = fd;
    m_thread = std::thread([this] { run(); });
    return true;
}

void VirtualBusServer::stop()
{
    if (!m_thread.joinable())
        return;
    char c = 'q';
    (void)!::write(m_wakePipe[1], &c, 1);
    m_thread.join();
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
}

void VirtualBusServer::run()
{
    pthread_setname_np(pthread_self(), "ovra-busserver");  // else it bears the name of the thread that started it
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    bool quit = false;
    char buf[65536];

    auto route = [&](size_t from, const std::string &line) {
        if (line.rfind("connect:", 0) == 0) {
            const std::string iface = line.substr(8);
            clients[from].interfaces.insert(iface);
            // The frames other nodes are still repeating on this bus reach the newcomer, which acknowledges them.
            for (size_t i = 0; i < clients.size(); ++i) {
                const auto it = clients[i].reports.find(iface);
                if (i == from || clients[i].fd < 0 || !clients[i].interfaces.count(iface) ||
                    it == clients[i].reports.end() || it->second.unacked.empty())
                    continue;
                Reports &r = it->second;
                clients[from].out += r.unacked;
                clients[from].out += '\n';
                r.unacked.clear();
                r.last = Reports::Fate::Taken;
                r.judge = r.judge && r.frames <= r.judgeAfter;
                clients[i].out += "acked:" + iface + ' ' + std::to_string(r.frames) + '\n';
            }
            return;
        }
        if (line.rfind("disconnect:", 0) == 0) {
            clients[from].interfaces.erase(line.substr(11));
            return;
        }
        if (line.rfind("reports:", 0) == 0) {
            clients[from].reports[line.substr(8)] = Reports{};
            return;
        }
        if (line.rfind("judge:", 0) == 0) {
            const size_t space = line.find(' ');
            const auto it = clients[from].reports.find(line.substr(6, space == std::string::npos ? space : space - 6));
            if (it == clients[from].reports.end() || space == std::string::npos)
                return;
            Reports &r = it->second;
            const uint64_t after = std::strtoull(line.c_str() + space + 1, nullptr, 10);
            if (r.frames > after && r.last != Reports::Fate::None) {
                // A frame above it has been judged already: its fate is the answer.
                clients[from].out += std::string(r.last == Reports::Fate::Taken ? "acked:" : "unacked:") + it->first +
                                     ' ' + std::to_string(r.frames) + '\n';
            } else {
                r.judgeAfter = after;
                r.judge = true;
            }
            return;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string iface = line.substr(0, colon);
        const std::string body = line.substr(colon + 1);
        bool taken = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (i == from || clients[i].fd < 0 || !clients[i].interfaces.count(iface))
                continue;
            clients[i].out += body;
            clients[i].out += '\n';
            taken = true;
        }
        const auto it = clients[from].reports.find(iface);
        if (it == clients[from].reports.end())
            return;
        // Reported only where the sender's error state can change: a frame nobody took, the first
        // one taken after such a frame (or after the client's first), one the client asked to be judged.
        Reports &r = it->second;
        ++r.frames;
        const bool judged = r.judge && r.frames > r.judgeAfter;
        if (!taken || r.last != Reports::Fate::Taken || judged) {
            clients[from].out += (taken ? "acked:" : "unacked:") + iface + ' ' + std::to_string(r.frames) + '\n';
            r.judge = r.judge && !judged;
        }
        r.last = taken ? Reports::Fate::Taken : Reports::Fate::Untaken;
        if (taken)
            r.unacked.clear();
        else
            r.unacked = body;
    };

    while (!quit) {
        fds.clear();
        fds.push_back({m_wakePipe[0], POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (auto &c : clients)
            fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            quit = true;
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int cfd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (cfd < 0)
                    break;
                int one = 1;
                ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Client c;
                c.fd = cfd;
                clients.push_back(std::move(c));
            }
        }
        const size_t polled = fds.size() - 2;
        for (size_t i = 0; i < polled && i < clients.size(); ++i) {
            const short rev = fds[i + 2].revents;
            Client &c = clients[i];
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                for (;;) {
                    ssize_t n = ::read(c.fd, buf, sizeof buf);
                    if (n > 0) {
                        c.in.append(buf, size_t(n));
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ::close(c.fd);
                        c.fd = -1;
                    }
                    break;
                }
                size_t start = 0;
                for (;;) {
                    size_t nl = clients[i].in.find('\n', start);
                    if (nl == std::string::npos)
                        break;
                    std::string line = clients[i].in.substr(start, nl - start);
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                        line.pop_back();
                    start = nl + 1;
                    if (!line.empty())
                        route(i, line);
                }
                clients[i].in.erase(0, start);
            }
        }
        for (auto &c : clients) {
            while (c.fd >= 0 && !c.out.empty()) {
                ssize_t n = ::write(c.fd, c.out.data(), c.out.size());
                if (n > 0) {
                    c.out.erase(0, size_t(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                ::close(c.fd);
                c.fd = -1;
            }
        }
        for (size_t i = clients.size(); i-- > 0;)
            if (clients[i].fd < 0)
                clients.erase(clients.begin() + long(i));
    }
    for (auto &c : clients)
        if (c.fd >= 0)
            ::close(c.fd);
    ::close(m_listenFd);
    m_listenFd = -1;
}

}  // namespace canbus
