// One channel of the audio layer: a decoder plus what the calls need to know
// about it. The layer's handle table owns channels through shared_ptr, so a
// call in progress keeps its channel alive while another thread frees the
// handle. It speaks the flat interface's codes, and translates them to and
// from the types of the decoder, the effects, the encoders and the output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioLibraryTypes.h"
#include "platform/decode/Decoder.h"
#include "platform/dsp/Effects.h"
#include "platform/encode/Encoder.h"
#include "platform/output/Playback.h"

namespace tonmeld::audio {

class Channel final : public PlaybackSource {
 public:
  // A stream over a decoder; playable unless `flags` make it a decode channel.
  static std::shared_ptr<Channel> Open(std::unique_ptr<Decoder> decoder, DWORD flags,
                                       std::string fileName);
  // A stream without data (BASS_StreamCreate with no procedure).
  static std::shared_ptr<Channel> WithoutData(const StreamFormat& format, DWORD flags);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The handle the layer gave it; stated once when it enters the table.
  void SetHandle(DWORD handle) { handle_.store(handle); }
  DWORD Handle() const { return handle_.load(); }

  DWORD Flags() const { return flags_; }
  bool IsDecodeChannel() const { return (flags_ & BASS_STREAM_DECODE) != 0; }
  const StreamFormat& Format() const { return format_; }
  std::size_t BytesPerFrame() const { return format_.BytesPerFrame(); }

  QWORD LengthBytes() const;
  QWORD PositionBytes();
  // Refuses positions beyond the length; on failure the position stays.
  int SetPositionBytes(QWORD position);
  // Returns frames produced; 0 at the end.
  std::size_t ReadFrames(void* buffer, std::size_t frames);
  bool HasData();
  void FillInfo(BASS_CHANNELINFO& info) const;
  EffectChain& Effects() override { return effects_; }
  // The source's tags, fixed when the channel was made; empty without a
  // decoder. Needs no lock: nothing changes them afterwards.
  const TagList& Tags() const { return tags_; }

  // Output playback, for playable channels (BASS_ERROR_NOTAVAIL for the
  // others). Activity is a BASS_ACTIVE_* value.
  int Play(bool restart);
  int Pause();
  DWORD Activity() const;
  // The playback's volume (BASS_ATTRIB_VOL), 0 to 1.
  int SetVolume(float volume);
  float Volume() const;

  // For playback: decoded frames without effects or encoders.
  std::size_t ReadSourceFrames(void* buffer, std::size_t frames) override;
  std::int64_t SourcePositionFrames() override;
  bool SeekSource(std::int64_t frame) override;
  // Runs the end procedures.
  void PlaybackEnded() override { FireEndSyncs(); }

  // Syncs. A procedure runs with no layer lock held, so it may call the
  // layer, including RemoveSync and the freeing of its own channel. Removing
  // a sync or closing the channel waits for a procedure of this channel that
  // is running on another thread, and no procedure starts afterwards; called
  // from inside the procedure they return at once. Lock order: the handle
  // table's lock is never held while the sync lock is taken or a wait runs
  // here, and the sync lock is never held while a procedure runs.
  HSYNC AddSync(DWORD type, SYNCPROC* proc, void* user);
  bool RemoveSync(HSYNC sync);
  // Calls the end procedures (on the layer's notification thread).
  void FireEndSyncs();
  // The handle was freed: drops the syncs and waits as RemoveSync does.
  void Close();

  // Frames an encoder header may declare: a generous bound that the data
  // will not pass, kept within a plain header for frames of
  // `outputFrameBytes` unless the stream's own length needs more; counted
  // at `outputRate` (the samples may have been resampled on their way).
  std::uint64_t FramesToDeclare(std::size_t outputFrameBytes, int outputRate);
  void AddEncoder(std::shared_ptr<Encoder> encoder);
  // Detaches the encoder so that it gets no more blocks.
  void RemoveEncoder(const Encoder* encoder);

 private:
  Channel(std::unique_ptr<Decoder> decoder, DWORD flags, std::string fileName);
  Channel(const StreamFormat& format, DWORD flags);

  std::mutex mutex_;  // one reader at a time; seeks and reads exclude each other
  std::unique_ptr<Decoder> decoder_;
  StreamFormat format_;
  DWORD flags_ = 0;
  std::string fileName_;
  std::int64_t positionFrames_ = 0;
  EffectChain effects_;
  std::vector<std::shared_ptr<Encoder>> encoders_;  // guarded by mutex_
  TagList tags_;
  std::atomic<DWORD> handle_{0};

  struct Sync {
    HSYNC handle;
    DWORD type;
    SYNCPROC* proc;
    void* user;
  };
  // Waits, under `lock`, until no procedure of this channel runs on another
  // thread.
  void WaitForSyncProcLocked(std::unique_lock<std::mutex>& lock);

  std::mutex syncMutex_;
  std::condition_variable syncIdle_;
  std::vector<Sync> syncs_;        // guarded by syncMutex_
  std::thread::id syncRunningOn_;  // the thread in a procedure; none when idle
  bool closed_ = false;            // guarded by syncMutex_

  // Last, so that it goes first: playback stops before the rest is released.
  std::unique_ptr<Playback> playback_;
};

}  // namespace tonmeld::audio
