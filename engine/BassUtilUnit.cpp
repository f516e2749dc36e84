#include "engine/BassUtilUnit.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/Paths.h"
#include "common/Text.h"
#include "engine/StreamHandle.h"

namespace tonmeld {

std::string StreamErrorText(int code) {
  switch (code) {
    case BASS_ERROR_INIT:
      return "Initialization failed. Please check whether the sound card works normally.";
    case BASS_ERROR_FILEFORM:
      return "Can't open file. Unsupported format.";
    case BASS_ERROR_WMA_DRM:
      return "Can't open wma file. This file is DRM protected.";
    case BASS_ERROR_WMA:
      return "Can't open wma file. Please check whether Windows Media Player's version is not "
             "less than 9.0 ";
    case TONMELD_ERROR_TAGS:
      return "Can't open file. Its tags hold too many entries.";
    default:
      return "Can't open file.";
  }
}

std::string LowerFileExtension(std::string_view fileName) {
  return AsciiLower(FileExtension(fileName));
}

HSTREAM OpenStream(const std::string& FileName, DWORD Flags) {
  const char* path = FileName.c_str();
  HSTREAM handle = 0;
  if (LowerFileExtension(FileName) == ".wma") {
    handle = BASS_WMA_StreamCreateFile(FALSE, path, 0, 0, Flags);
  } else {
    handle = BASS_StreamCreateFile(FALSE, path, 0, 0, Flags);
    if (!handle) handle = BASS_APE_StreamCreateFile(FALSE, path, 0, 0, Flags);
    if (!handle) handle = BASS_FLAC_StreamCreateFile(FALSE, path, 0, 0, Flags);
    if (!handle) handle = BASS_MusicLoad(FALSE, path, 0, 0, Flags, 0);
  }
  if (handle) return handle;
  const int code = BASS_ErrorGetCode();
  throw EStreamError(StreamErrorText(code) + "(" + std::to_string(code) + ")", code);
}

TFileProbe ProbeFile(const std::string& FileName, DWORD Flags) {
  // Measured only: never played, so no playback state, and the length can
  // come from the header where the format states it.
  const TStreamHandle stream(OpenStream(FileName, Flags | TONMELD_STREAM_MEASURE));
  TFileProbe probe;
  probe.Bytes = BASS_ChannelGetLength(stream.get(), BASS_POS_BYTE);
  probe.Seconds = static_cast<std::int32_t>(BASS_ChannelBytes2Seconds(stream.get(), probe.Bytes));
  BASS_CHANNELINFO info{};
  if (BASS_ChannelGetInfo(stream.get(), &info)) {
    probe.Rate = info.freq;
    probe.Channels = info.chans;
    probe.Bits = info.origres;
  }
  return probe;
}

std::vector<TProbeOutcome> ProbeFiles(const std::vector<std::string>& FileNames, DWORD Flags,
                                      unsigned Jobs) {
  std::vector<TProbeOutcome> outcomes(FileNames.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < FileNames.size();) {
      try {
        outcomes[i].Probe = ProbeFile(FileNames[i], Flags);
      } catch (const std::exception& e) {
        outcomes[i].Error = e.what();
      }
    }
  };
  if (Jobs == 0) Jobs = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(Jobs, FileNames.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();  // this thread takes its share too
  }
  return outcomes;
}

}  // namespace tonmeld
