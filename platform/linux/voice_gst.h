// The voice transport of the Linux program, over GStreamer's webrtcbin
// (platform/linux/voice_gst.cpp). Built only when GStreamer's WebRTC
// development files are found.
#pragma once

#include <memory>

#include "platform/voice/voice.h"

namespace ostrel::linux_backend {

std::unique_ptr<platform::Voice> make_voice();

}  // namespace ostrel::linux_backend
