// The hvsim bus node: joins a CAN bus through platform/canbus and runs the simulated devices.
//
// One thread runs every device: it delivers each received frame to every powered device, delivers
// a device's own frames to the other devices (the bus does not echo them), sends answers whose
// delay has passed and ticks every device about every 10 ms. Remote frames are delivered;
// extended and error frames are not.
#pragma once

#include "hvsim/device.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvsim {

class BusNode {
public:
    BusNode();
    ~BusNode();
    BusNode(const BusNode &) = delete;
    BusNode &operator=(const BusNode &) = delete;

    // Creates the devices of a description (see description.h); before or after start.
    bool addDevices(const std::string &description, std::string *error);
    void addDevice(std::unique_ptr<Device> device);

    // Joins the bus "<plugin>:<interface>" and starts the device thread.
    bool start(const std::string &busSpec, std::string *error);
    void stop();
    bool running() const;

    // Runs fn on the caller's thread while the device thread is held: safe to inspect devices
    // and set their faults. Do not block inside.
    void withDevices(const std::function<void(std::vector<Device *> &)> &fn);

    // Every frame the node saw (received) or sent, oldest first, when tracing is on.
    struct TraceEntry {
        bool sent;
        Frame frame;
    };
    void setTracing(bool on);
    std::vector<TraceEntry> takeTrace();

    // Sends a frame as if a device had (for tests that play a bus peer).
    void inject(const Frame &frame);

    // Paces the node as a bus of kbit kbit/s would: every frame it takes or sends occupies the bus
    // for its bits on the wire, and a frame of the node leaves once the bus has carried it.
    // 0 (the default) sends at once.
    void setBitRate(int kbit);
    // Bits of a standard data frame of len bytes on the wire (without stuff bits), inter-frame
    // space included.
    static int frameBits(int len);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace hvsim
