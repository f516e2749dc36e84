// Encoders tied to a channel: each receives exactly the blocks the channel
// hands to its caller, after the effects. One kind feeds an external program
// on its standard input (WAV header first), the other writes a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encode/WavFormat.h"

namespace tonmeld::audio {

// The samples an encoder is fed: interleaved, 16-bit signed or 32-bit float.
struct EncoderInput {
  int rate = 0;
  int channels = 0;
  bool isFloat = false;
};

struct EncoderSetup {
  EncoderInput source;               // what the channel produces
  int bits = 0;                      // 8, 16, 24, 32 integer; 0: the channel's own samples
  bool downmixToStereo = false;      // more than two channels are mixed to two
  bool sendHeader = true;            // a WAV header before the data (pipes only)
  std::uint64_t declaredFrames = 0;  // for the header; never below what will be sent
  std::uint64_t plainWavLimit = kMaxPlainWavData;  // data beyond needs RF64
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // One block of the channel's samples, on the pulling thread.
  virtual void Feed(const void* samples, std::size_t frames) = 0;
  // Flushes, closes and waits for the end of encoding; idempotent. False when
  // the encoder failed; ErrorText then says why.
  virtual bool Stop() = 0;
  virtual bool Active() const = 0;
  virtual int ExitStatus() const = 0;  // of the program; 0 for the WAV writer
  virtual std::string ErrorText() const = 0;
};

// The WAV format an encoder with this setup is given (or writes).
WavSpec EncoderWavSpec(const EncoderSetup& setup);

// What an encoder's error output says, for a message: its last `maxLines`
// lines that are not empty and not the start-up lines an encoder prints
// before it begins (lame's banner and settings), trimmed and joined by line
// breaks. Empty when nothing is left.
std::string EncoderMessage(std::string_view errorOutput, std::size_t maxLines = 3);

// Starts `argv` (argv[0] the program) with a WAV header and then every block
// on its standard input; null with *error set when it cannot start.
std::unique_ptr<Encoder> StartPipeEncoder(const std::vector<std::string>& argv,
                                          const EncoderSetup& setup, std::string* error);
// Creates the WAV file `path` (never over an existing file); its header is
// fixed when the encoder stops (RF64 when the data passed 4 GiB).
std::unique_ptr<Encoder> StartWavFileEncoder(const std::string& path, const EncoderSetup& setup,
                                             std::string* error);

}  // namespace tonmeld::audio
