// The M4A writer: AAC or ALAC encoded by FFmpeg's own encoders in this
// process and put into an MP4 (iTunes) container. It takes the same float
// frames the other encoders take; a worker thread encodes while the caller
// decodes the next block.
#pragma once

#include <memory>
#include <string>

#include "platform/encode/Encoder.h"

namespace tonmeld::audio {

enum class M4aCodec { Aac, Alac };

struct M4aSetup {
  M4aCodec codec = M4aCodec::Aac;
  int bitRate = 192;  // kbit/s, AAC only
};

// Creates `path` (never over an existing file) for float frames of
// setup.source's rate and channels. ALAC stores setup.bits (16 or 24; 8-bit
// samples as 16-bit ones) rounded as the WAV writer rounds them. The index
// is written when the encoder stops, also after a stop: the file is then
// valid and shorter. Null with *error set when it cannot start.
std::unique_ptr<Encoder> StartM4aFileEncoder(const std::string& path, const EncoderSetup& setup,
                                             const M4aSetup& m4a, std::string* error);

}  // namespace tonmeld::audio
