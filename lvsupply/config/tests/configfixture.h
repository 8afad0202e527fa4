// Test fixture of the configuration layer: a simulated controller scanned through the real link, helpers
// to look at the simulator's stored areas and at the acknowledged writes it received.
#pragma once

#include "corefixture.h"

#include "areawriter.h"
#include "lvsim/configareas.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <array>
#include <cstring>

// A control of a dialog by its id (its object name).
template <typename W = QWidget>
W *control(QWidget *dialog, int id)
{
    return dialog->findChild<W *>(QString::number(id));
}

class ConfigTest : public CoreTest {
protected:
    QTemporaryDir dir{QDir(qEnvironmentVariable("OVRA_TEST_TMP", QDir::tempPath())).filePath("cfg-XXXXXX")};
    sim::lvsim::Controller *ctl = nullptr;

    void TearDown() override
    {
        sim::lvsim::clearFieldRefusals();
        CoreTest::TearDown();
    }

    // Connects to a controller of the description and scans it; returns the number of present channels.
    int start(const std::string &description)
    {
        ctl = &connect(description);
        const int n = Connections::Scan();
        ctl->clearRequests();
        prompt.clear();
        return n;
    }

    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    std::array<std::uint8_t, 64> simSystem(int id) { return ctl->channel(id).system; }
    std::array<std::uint8_t, 64> simUser(int id) { return ctl->channel(id).user; }

    // Changes the stored areas of a simulated channel directly, as another program would have.
    void poke(int id, std::uint32_t area, std::size_t offset, std::uint32_t value, std::size_t bytes)
    {
        ctl->withChannels([&](auto &channels) {
            auto &ch = channels[id];
            std::uint8_t *p = area == 0x1000 ? ch.system.data() : ch.user.data();
            for (std::size_t i = 0; i < bytes; ++i)
                p[offset + i] = std::uint8_t(value >> (8 * i));
        });
    }

    // Acknowledged area writes the controller received: {module id, area, offset}.
    struct AckWrite {
        int id;
        std::uint32_t area;
        std::uint32_t offset;
        std::size_t bytes;
    };
    std::vector<AckWrite> ackWrites()
    {
        std::vector<AckWrite> out;
        for (const auto &r : ctl->requests()) {
            if (r.size() < 6 || r[0] < 0x80 || r[0] == 0xFF || (r[1] & 0x80) || ((r[1] >> 4) & 7) != 3 ||
                !(r[1] & 0x08))
                continue;
            const std::uint32_t idX = r[2] | (r[3] << 8) | ((r[4] & 3u) << 16);
            if (!(idX & 0x10000))
                continue;
            out.push_back({r[0] - 0x80, idX & 0xF000, idX & 0xFFF, std::size_t(2 * (r[1] & 7))});
        }
        return out;
    }
};
