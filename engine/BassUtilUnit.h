// The one place where audio files are opened.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AudioLibrary.h"

namespace tonmeld {

// An opening failure: the user-facing text followed by the layer's error code
// in parentheses, for example "Can't open file. Unsupported format.(41)".
class EStreamError : public std::runtime_error {
 public:
  EStreamError(const std::string& message, int code) : std::runtime_error(message), FCode(code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// The user-facing text for a layer error code, without the code.
std::string StreamErrorText(int code);

// The extension of the name part (after the last path delimiter or drive
// colon), dot included, ASCII lower-cased; empty when there is none.
std::string LowerFileExtension(std::string_view fileName);

// Opens FileName with the given stream flags. ".wma" goes to the WMA opener;
// everything else tries the general, APE, FLAC and tracker openers in that
// order. Never returns 0: throws EStreamError instead. The caller owns the
// handle and frees it with BASS_StreamFree.
HSTREAM OpenStream(const std::string& FileName, DWORD Flags);

// What the file list keeps of a file: its stream's length in bytes (as
// opened with the given flags) and in whole seconds, and its format.
struct TFileProbe {
  QWORD Bytes = 0;
  std::int32_t Seconds = 0;  // truncated toward zero
  DWORD Rate = 0;
  DWORD Channels = 0;
  DWORD Bits = 0;  // source bits per sample; 0 for lossy codecs
};

// Opens the file with OpenStream, measures it and frees the stream again
// (also when measuring fails). Throws EStreamError as OpenStream does.
TFileProbe ProbeFile(const std::string& FileName, DWORD Flags);

// The outcome of probing one file of many: the probe, or the error's text.
struct TProbeOutcome {
  std::optional<TFileProbe> Probe;
  std::string Error;
};

// ProbeFile for every file, several at once (Jobs threads; 0 for one per
// processor core), each file opened and freed on its own as ProbeFile does.
// The outcomes are in the order of FileNames.
std::vector<TProbeOutcome> ProbeFiles(const std::vector<std::string>& FileNames, DWORD Flags,
                                      unsigned Jobs = 0);

}  // namespace tonmeld
