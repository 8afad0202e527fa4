// The scope of one refresh pass or one command for the request cycle's failure handling.
#pragma once

namespace hvcontrol::access {

// One refresh pass or one command (a window's refresh tick, a dialog's poll tick, a menu, key or button
// command): once the user has answered a "Communication error!" box with Abort inside it, the remaining
// reads of the pass give their kept values at once, without a request and without another box (transfer
// state aborted). The next pass asks again. Passes nest; the outermost one delimits. GUI thread only.
class RequestPass {
public:
    RequestPass();
    ~RequestPass();
    RequestPass(const RequestPass &) = delete;
    RequestPass &operator=(const RequestPass &) = delete;
    // Whether the user aborted inside the open pass (false outside any pass).
    static bool aborted();
};

}  // namespace hvcontrol::access
