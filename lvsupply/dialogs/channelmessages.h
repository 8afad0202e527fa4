// Messages the main window sends to its open dialogs that follow the selected channel.
#pragma once

namespace xakvo {

constexpr int MSG_REFRESH = 0x8000;           // after every repaint of the channel lines
constexpr int MSG_CHANNEL_CHANGED = 0x8001;   // the selected channel changed

// Implemented by the modeless dialogs that follow the selected channel; they get the messages above
// only while they exist and are enabled.
class ChannelDialog {
public:
    virtual ~ChannelDialog() = default;
    virtual void channelMessage(int message) = 0;
};

}  // namespace xakvo
