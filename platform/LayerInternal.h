// Access to the layer's handle table for add-on calls that live outside
// AudioLibrary.cpp. Not part of the flat interface.
#pragma once

#include <memory>

#include "platform/AudioLibraryTypes.h"
#include "platform/Channel.h"

namespace tonmeld::audio {

// The channel of a stream or music handle; nullptr when the handle is
// unknown. Sets no error code. The channel stays alive while the pointer is
// held, even if the handle is freed meanwhile.
std::shared_ptr<Channel> FindChannelForTags(DWORD handle);

}  // namespace tonmeld::audio
