/*
 * Ties one decoder to effects, encoders and an optional Playback. On a decode channel the caller
 * pulls blocks through ReadFrames, which decodes, runs the effects in the caller's buffer and
 * feeds the encoders. A playable channel also owns a Playback, which takes play, pause, seek and
 * volume requests and reaches the decoder through ReadSourceFrames and SeekSource. Both paths
 * advance positionFrames_ under mutex_, so it says where the decoder stands. End syncs have a lock
 * of their own, syncMutex_, and no method here holds both locks at once.
 */
#include "platform/Channel.h"

#include <algorithm>

namespace tonmeld::audio {

namespace {

// BASS_CTYPE_* of a source.
DWORD ChannelType(const StreamFormat& format) {
  switch (format.family) {
    case FormatFamily::Wav:
      return BASS_CTYPE_STREAM_WAV;
    case FormatFamily::Aiff:
      return BASS_CTYPE_STREAM_AIFF;
    case FormatFamily::Mpeg:
      // Any layer other than 1 or 2, an unset one included, is reported as MP3.
      return format.mpegLayer == 1   ? BASS_CTYPE_STREAM_MP1
             : format.mpegLayer == 2 ? BASS_CTYPE_STREAM_MP2
                                     : BASS_CTYPE_STREAM_MP3;
    case FormatFamily::Vorbis:
      return BASS_CTYPE_STREAM_VORBIS;
    case FormatFamily::Aac:
      return BASS_CTYPE_STREAM_AAC;
    case FormatFamily::Alac:
      return BASS_CTYPE_STREAM_ALAC;
    case FormatFamily::Ape:
      return BASS_CTYPE_STREAM_APE;
    case FormatFamily::Flac:
      return BASS_CTYPE_STREAM_FLAC;
    case FormatFamily::Wma:
      return BASS_CTYPE_STREAM_WMA;
    case FormatFamily::WavPack:
      return BASS_CTYPE_STREAM_WV;
    case FormatFamily::Music:
      return BASS_CTYPE_MUSIC_MOD;
    // The further formats have no type of their own: a plain stream.
    case FormatFamily::Opus:
    case FormatFamily::Speex:
    case FormatFamily::Musepack:
    case FormatFamily::Tta:
    case FormatFamily::Tak:
    case FormatFamily::Shorten:
    case FormatFamily::Dsd:
    case FormatFamily::Caf:
    case FormatFamily::None:
      break;
  }
  return BASS_CTYPE_STREAM;
}

int ErrorCode(PlaybackResult result) {
  switch (result) {
    case PlaybackResult::Ok:
      return BASS_OK;
    case PlaybackResult::NoOutput:
      return BASS_ERROR_START;
    case PlaybackResult::Failed:
      return BASS_ERROR_UNKNOWN;
    case PlaybackResult::PositionRefused:
      return BASS_ERROR_POSITION;
    case PlaybackResult::AlreadyPaused:
      return BASS_ERROR_ALREADY;
    case PlaybackResult::NotPlaying:
      return BASS_ERROR_NOPLAY;
  }
  return BASS_ERROR_UNKNOWN;
}

}  // namespace

std::shared_ptr<Channel> Channel::Open(std::unique_ptr<Decoder> decoder, DWORD flags,
                                       std::string fileName) {
  // The constructors are private, so std::make_shared could not reach them. The Playback is added
  // afterwards because it is handed the finished shared_ptr.
  std::shared_ptr<Channel> channel(new Channel(std::move(decoder), flags, std::move(fileName)));
  if (!channel->IsDecodeChannel()) {
    const StreamFormat& f = channel->format_;
    channel->playback_ = std::make_unique<Playback>(
        channel, PlaybackFormat{f.rate, f.channels, f.sampleType == SampleType::Float32});
  }
  return channel;
}

// Whatever the flags, such a channel gets no Playback: its length is 0, reads return 0, and
// seeking or playing gives BASS_ERROR_NOTAVAIL.
std::shared_ptr<Channel> Channel::WithoutData(const StreamFormat& format, DWORD flags) {
  return std::shared_ptr<Channel>(new Channel(format, flags));
}

// The decoder must not be null. The initialisers read decoder_, not the emptied parameter, which
// works only while decoder_ is declared before format_, effects_ and tags_ in the class.
Channel::Channel(std::unique_ptr<Decoder> decoder, DWORD flags, std::string fileName)
    : decoder_(std::move(decoder)),
      format_(decoder_->Format()),
      flags_(flags),
      fileName_(std::move(fileName)),
      effects_(format_.rate, format_.channels),
      tags_(decoder_->Tags()) {}

Channel::Channel(const StreamFormat& format, DWORD flags)
    : format_(format), flags_(flags), effects_(format.rate, format.channels) {}

QWORD Channel::LengthBytes() const {
  if (!decoder_) return 0;
  return static_cast<QWORD>(decoder_->LengthFrames()) * BytesPerFrame();
}

Channel::~Channel() { playback_.reset(); }

QWORD Channel::PositionBytes() {
  // positionFrames_ counts frames taken from the decoder, so a playable channel asks its Playback
  // instead.
  if (playback_) return static_cast<QWORD>(playback_->PositionFrames()) * BytesPerFrame();
  std::lock_guard lock(mutex_);
  return static_cast<QWORD>(positionFrames_) * BytesPerFrame();
}

int Channel::SetPositionBytes(QWORD position) {
  if (!decoder_) return BASS_ERROR_NOTAVAIL;
  // A position inside a frame is rounded down to that frame's start: with 4 bytes per frame, byte
  // 4003 becomes frame 1000.
  const auto frame = static_cast<std::int64_t>(position / BytesPerFrame());
  if (playback_) return ErrorCode(playback_->Seek(frame));
  return SeekSource(frame) ? BASS_OK : BASS_ERROR_POSITION;
}

bool Channel::SeekSource(std::int64_t frame) {
  if (!decoder_) return false;
  std::lock_guard lock(mutex_);
  // The length itself is accepted, which places the channel exactly at its end.
  if (frame > decoder_->LengthFrames()) return false;
  if (frame == positionFrames_) return true;
  if (!decoder_->SeekFrame(frame)) {
    // Go back to where the channel was, so a refused position changes nothing.
    decoder_->SeekFrame(positionFrames_);
    return false;
  }
  positionFrames_ = frame;
  return true;
}

int Channel::Play(bool restart) {
  return playback_ ? ErrorCode(playback_->Play(restart)) : BASS_ERROR_NOTAVAIL;
}

int Channel::Pause() { return playback_ ? ErrorCode(playback_->Pause()) : BASS_ERROR_NOTAVAIL; }

int Channel::SetVolume(float volume) {
  if (!playback_) return BASS_ERROR_NOTAVAIL;
  playback_->SetVolume(volume);
  return BASS_OK;
}

float Channel::Volume() const { return playback_ ? playback_->Volume() : 1.0f; }

// A decode channel reads as stopped here even with data left; HasData answers that question.
DWORD Channel::Activity() const {
  if (!playback_) return BASS_ACTIVE_STOPPED;
  switch (playback_->Activity()) {
    case PlaybackActivity::Playing:
      return BASS_ACTIVE_PLAYING;
    case PlaybackActivity::Stalled:
      return BASS_ACTIVE_STALLED;
    case PlaybackActivity::Paused:
      return BASS_ACTIVE_PAUSED;
    case PlaybackActivity::Stopped:
      break;
  }
  return BASS_ACTIVE_STOPPED;
}

std::size_t Channel::ReadFrames(void* buffer, std::size_t frames) {
  if (!decoder_) return 0;
  // Held for the whole block, so that no seek or second reader comes between decoding, effects and
  // encoders, and encoders get blocks in stream order.
  std::lock_guard lock(mutex_);
  const std::size_t got = decoder_->Read(buffer, frames);
  if (format_.sampleType == SampleType::Float32)
    effects_.Process(static_cast<float*>(buffer), got);
  else
    effects_.Process(static_cast<std::int16_t*>(buffer), got);
  // After the effects, which changed the buffer in place: encoders receive the processed samples.
  for (const auto& encoder : encoders_) encoder->Feed(buffer, got);
  positionFrames_ += static_cast<std::int64_t>(got);
  return got;
}

std::size_t Channel::ReadSourceFrames(void* buffer, std::size_t frames) {
  if (!decoder_) return 0;
  std::lock_guard lock(mutex_);
  const std::size_t got = decoder_->Read(buffer, frames);
  positionFrames_ += static_cast<std::int64_t>(got);
  return got;
}

std::int64_t Channel::SourcePositionFrames() {
  std::lock_guard lock(mutex_);
  return positionFrames_;
}

HSYNC Channel::AddSync(DWORD type, SYNCPROC* proc, void* user) {
  // Shared by all channels, so a sync handle is not reused from one channel to another. It starts
  // at 1 because 0 reports failure.
  static std::atomic<HSYNC> next{1};
  const HSYNC handle = next.fetch_add(1);
  std::lock_guard lock(syncMutex_);
  if (closed_) return 0;
  syncs_.push_back({handle, type, proc, user});
  return handle;
}

void Channel::WaitForSyncProcLocked(std::unique_lock<std::mutex>& lock) {
  // From inside the procedure itself there is nothing to wait for: it is
  // the caller, and waiting would never end.
  if (syncRunningOn_ == std::this_thread::get_id()) return;
  // A default-constructed id stands for no thread. The wait releases the lock, which lets
  // FireEndSyncs take it back and clear the id.
  syncIdle_.wait(lock, [this] { return syncRunningOn_ == std::thread::id(); });
}

bool Channel::RemoveSync(HSYNC sync) {
  std::unique_lock lock(syncMutex_);
  const bool removed = std::erase_if(syncs_, [&](const Sync& s) { return s.handle == sync; }) > 0;
  // Waits for whichever procedure of the channel is running, even if it belongs to another sync or
  // nothing was removed.
  WaitForSyncProcLocked(lock);
  return removed;
}

void Channel::Close() {
  std::unique_lock lock(syncMutex_);
  // Set before waiting, so that a FireEndSyncs round in progress stops at its next step and
  // AddSync refuses newcomers.
  closed_ = true;
  syncs_.clear();
  WaitForSyncProcLocked(lock);
}

void Channel::FireEndSyncs() {
  std::unique_lock lock(syncMutex_);
  if (closed_) return;
  // Handles rather than iterators, since procedures may change syncs_ while the lock is open. A
  // sync added during the round is not called in it.
  std::vector<HSYNC> due;
  for (const Sync& s : syncs_)
    if (s.type == BASS_SYNC_END) due.push_back(s.handle);
  for (const HSYNC handle : due) {
    // Looked up again each time: an earlier procedure may have removed this
    // sync or freed the channel, and then it must not run.
    if (closed_) return;
    const auto it = std::find_if(syncs_.begin(), syncs_.end(),
                                 [&](const Sync& s) { return s.handle == handle; });
    if (it == syncs_.end()) continue;
    // Copied, because the iterator may be invalid once the lock is released.
    const Sync sync = *it;
    // Marked before unlocking, so that a thread removing the sync in between sees a procedure to
    // wait for. The members are used again after the call, so the caller must keep the channel
    // alive throughout.
    syncRunningOn_ = std::this_thread::get_id();
    lock.unlock();
    sync.proc(sync.handle, Handle(), 0, sync.user);
    lock.lock();
    syncRunningOn_ = std::thread::id();
    syncIdle_.notify_all();
  }
}

bool Channel::HasData() {
  if (!decoder_) return false;
  std::lock_guard lock(mutex_);
  return !decoder_->AtEnd();
}

std::uint64_t Channel::FramesToDeclare(std::size_t outputFrameBytes, int outputRate) {
  if (!decoder_) return 0;
  std::lock_guard lock(mutex_);
  // Clamped, because a decoder may deliver more frames than its stated length, and a negative rest
  // would turn into a huge unsigned count.
  std::uint64_t rest = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, decoder_->LengthFrames() - positionFrames_));
  const auto rate = static_cast<std::uint64_t>(outputRate > 0 ? outputRate : format_.rate);
  const auto ownRate = static_cast<std::uint64_t>(std::max(format_.rate, 1));
  // At another rate: rounded up, so that a resampled whole never passes it.
  if (rate != ownRate) rest = (rest * rate + ownRate - 1) / ownRate + 1;
  // Encoders silently drop what passes the declared length, and no length
  // can be trusted: estimates can be far off, and a lossless header's sample
  // count may be short of the data that follows it. Twice the length and a
  // minute more, within what a plain header can state; both encoders take a
  // shorter input.
  const std::uint64_t bound = rest * 2 + std::uint64_t{60} * rate;
  const std::uint64_t plainMax = kMaxPlainWavData / std::max<std::size_t>(outputFrameBytes, 1);
  // While rest fits a plain header, the bound is cut to plainMax if need be. If rest alone exceeds
  // plainMax, exactly rest is declared, without the margin.
  return std::min(bound, std::max(plainMax, rest));
}

void Channel::AddEncoder(std::shared_ptr<Encoder> encoder) {
  std::lock_guard lock(mutex_);
  encoders_.push_back(std::move(encoder));
}

void Channel::RemoveEncoder(const Encoder* encoder) {
  // Waits for a block in progress, so the channel is not feeding the encoder once this returns.
  // Calling it from within Feed would deadlock, as the mutex is not recursive.
  std::lock_guard lock(mutex_);
  std::erase_if(encoders_, [&](const auto& e) { return e.get() == encoder; });
}

void Channel::FillInfo(BASS_CHANNELINFO& info) const {
  info.freq = static_cast<DWORD>(format_.rate);
  info.chans = static_cast<DWORD>(format_.channels);
  info.flags = flags_;
  info.ctype = ChannelType(format_);
  info.origres = static_cast<DWORD>(format_.origres);
  info.plugin = 0;
  // The pointer refers to the channel's own string and is valid only as long as the channel lives.
  info.filename = decoder_ ? fileName_.c_str() : nullptr;
}

}  // namespace tonmeld::audio
