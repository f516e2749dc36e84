/*
 * Measures audio files by opening each as a stream that is never played. ProbeFiles lets several
 * threads draw indexes from one shared counter and calls ProbeFile for each, keeping an error as
 * text beside the other outcomes.
 */
#include "sources/Probe.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"

namespace tonmeld {

TFileProbe ProbeFile(const std::string& FileName, DWORD Flags) {
  // Measured only: never played, so no playback state, and the length can
  // come from the header where the format states it.
  const TStreamHandle stream(OpenStream(FileName, Flags | TONMELD_STREAM_MEASURE));
  TFileProbe probe;
  probe.Bytes = BASS_ChannelGetLength(stream.get(), BASS_POS_BYTE);
  probe.Seconds = static_cast<std::int32_t>(BASS_ChannelBytes2Seconds(stream.get(), probe.Bytes));
  BASS_CHANNELINFO info{};
  // Without this information Rate, Channels and Bits stay 0.
  if (BASS_ChannelGetInfo(stream.get(), &info)) {
    probe.Rate = info.freq;
    probe.Channels = info.chans;
    probe.Bits = info.origres;
  }
  return probe;
}

std::vector<TProbeOutcome> ProbeFiles(const std::vector<std::string>& FileNames, DWORD Flags,
                                      unsigned Jobs) {
  // Sized before any thread starts: each worker writes only the element whose index it drew, so no
  // lock is needed.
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
  // Five files and eight jobs give five workers, this thread among them.
  const std::size_t workers = std::min<std::size_t>(Jobs, FileNames.size());
  {
    // The threads are joined when this block ends, so the outcomes are complete before they are
    // returned.
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();  // this thread takes its share too
  }
  return outcomes;
}

}  // namespace tonmeld
