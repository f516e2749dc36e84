// A source of interleaved PCM frames at the source's own rate and channel
// count, as 16-bit signed integers or 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/decode/Formats.h"

namespace tonmeld::audio {

enum class SampleType : std::uint8_t { Int16, Float32 };

inline constexpr std::size_t BytesPerSample(SampleType t) { return t == SampleType::Int16 ? 2 : 4; }

struct StreamFormat {
  int rate = 0;
  int channels = 0;
  SampleType sampleType = SampleType::Int16;
  int origres = 0;  // source bits per sample; 0 for lossy codecs
  FormatFamily family = FormatFamily::None;
  int mpegLayer = 0;  // 1, 2 or 3 for MPEG audio; 0 for every other codec

  std::size_t BytesPerFrame() const {
    return static_cast<std::size_t>(channels) * BytesPerSample(sampleType);
  }
};

// Descriptive tags as (key, value) pairs in UTF-8: the container's first,
// then the audio stream's (where Ogg keeps them). Keys keep their letter case.
using TagList = std::vector<std::pair<std::string, std::string>>;

class Decoder {
 public:
  virtual ~Decoder() = default;

  virtual const StreamFormat& Format() const = 0;
  // Length in frames: exact where the container records it, else an estimate.
  virtual std::int64_t LengthFrames() const = 0;
  virtual bool LengthIsExact() const = 0;
  // Decodes up to maxFrames frames into out; returns the count, 0 at the end.
  virtual std::size_t Read(void* out, std::size_t maxFrames) = 0;
  // True once Read would return 0.
  virtual bool AtEnd() = 0;
  // Positions the next Read exactly at `frame`. False when that fails; the
  // position is then unspecified.
  virtual bool SeekFrame(std::int64_t frame) = 0;
  // The source's tags as read when it was opened.
  virtual const TagList& Tags() const = 0;
};

// Why a file does not open.
enum class OpenError : std::uint8_t {
  None,
  FileOpen,   // missing, no regular file, or unreadable
  Format,     // no format of the accepted families (MIDI files included)
  Protected,  // a Windows Media file protected by DRM
  Codec,      // a known format whose codec cannot be decoded
  Memory,
  Tags,  // tags whose reading would take far longer than any genuine file's
};

// Result of opening a file: a decoder, or why there is none.
struct OpenResult {
  std::unique_ptr<Decoder> decoder;
  OpenError error = OpenError::None;
};

struct OpenRequest {
  std::string path;
  SampleType sampleType = SampleType::Int16;
  FamilySet families = 0;  // families this opener accepts
  bool musicOnly = false;  // probe only as a tracker module
  // Opened to read the length and format only: the decoder decodes nothing
  // (Read returns 0, seeks fail), which lets the open skip decoding frames.
  bool measureOnly = false;
};

OpenResult OpenFfmpegDecoder(const OpenRequest& request);

}  // namespace tonmeld::audio
