// What the list keeps of a file: the file opened once through the stream
// opener, measured and freed again; many files measured side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioLibrary.h"

namespace tonmeld {

// A file's stream length in bytes (as opened with the given flags) and in
// whole seconds, and its format.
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
