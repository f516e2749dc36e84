/*
 * Plays one file at a time through a BASS stream held in FStream. OpenFile frees the old stream,
 * then gives the new one its end notice, equalizer and volume; Play starts it. At the end of the
 * file EndSyncProc empties the name on the library's thread, which is why each access to FFileName
 * takes FNameMutex.
 */
#include "player/PlayerUnit.h"

#include <algorithm>
#include <cmath>

#include "engine/BassUtilUnit.h"

namespace tonmeld {

TPlayer::TPlayer(DWORD StreamFlags) : FStreamFlags(StreamFlags) {}

TPlayer::~TPlayer() { Stop(); }

void TPlayer::OpenFile(const std::string& Path) {
  Stop();
  FStream.reset(OpenStream(Path, FStreamFlags));
  BASS_ChannelSetSync(FStream.get(), BASS_SYNC_END, 0, &EndSyncProc, this);
  FEqManager.SetChannel(FStream.get());
  // A new stream starts at volume 1, so only another value has to be set.
  if (FVolume != 1.0)
    BASS_ChannelSetAttribute(FStream.get(), BASS_ATTRIB_VOL, static_cast<float>(FVolume));
  std::lock_guard lock(FNameMutex);
  FFileName = Path;
}

void TPlayer::Play() {
  if (BASS_ChannelPlay(FStream.get(), FALSE)) return;
  // Read straight after the failed call, as a later library call would replace the code.
  const int code = BASS_ErrorGetCode();
  if (code == BASS_ERROR_HANDLE) return;  // nothing open
  // Without an output the library cannot start a stream: to the user that is
  // the sound card failing, as when nothing could be opened at all.
  const int shown = code == BASS_ERROR_START ? BASS_ERROR_INIT : code;
  throw EStreamError(StreamErrorText(shown) + "(" + std::to_string(shown) + ")", shown);
}

void TPlayer::SetVolume(double Volume) {
  // NaN is refused by the bus already; here it would be silence.
  FVolume = std::isnan(Volume) ? 0.0 : std::clamp(Volume, 0.0, 1.0);
  if (FStream)
    BASS_ChannelSetAttribute(FStream.get(), BASS_ATTRIB_VOL, static_cast<float>(FVolume));
}

void TPlayer::Pause() { BASS_ChannelPause(FStream.get()); }

void TPlayer::Stop() {
  // Freed before the lock is taken: freeing waits for a running EndSyncProc, which needs
  // FNameMutex itself, so holding it here would deadlock.
  FStream.reset();
  std::lock_guard lock(FNameMutex);
  FFileName.clear();
}

double TPlayer::GetPosition() const {
  const HSTREAM channel = FStream.get();
  if (channel == 0) return -1;
  return BASS_ChannelBytes2Seconds(channel, BASS_ChannelGetPosition(channel, BASS_POS_BYTE));
}

double TPlayer::GetLength() const {
  const HSTREAM channel = FStream.get();
  if (channel == 0) return -1;
  return BASS_ChannelBytes2Seconds(channel, BASS_ChannelGetLength(channel, BASS_POS_BYTE));
}

bool TPlayer::IsActive() const {
  // A paused or stalled stream counts as active too; IsPlaying is false for both.
  return BASS_ChannelIsActive(FStream.get()) != BASS_ACTIVE_STOPPED;
}

bool TPlayer::IsPlaying() const {
  return BASS_ChannelIsActive(FStream.get()) == BASS_ACTIVE_PLAYING;
}

void TPlayer::SetPosition(DWORD Seconds) {
  const HSTREAM channel = FStream.get();
  if (channel == 0) return;
  BASS_ChannelSetPosition(channel, BASS_ChannelSeconds2Bytes(channel, Seconds), BASS_POS_BYTE);
}

std::string TPlayer::GetFileName() const {
  std::lock_guard lock(FNameMutex);
  return FFileName;
}

void TPlayer::SetEq(const TEqSetting& Setting) { FEqManager.Set(Setting); }

void EndSyncProc(HSYNC Handle, DWORD Channel, DWORD /*Data*/, void* User) {
  auto* player = static_cast<TPlayer*>(User);
  BASS_ChannelRemoveSync(Channel, Handle);
  {
    // The lock ends with this block, so that an OnPlayEnd handler can call GetFileName, which
    // takes the same non-recursive mutex.
    std::lock_guard lock(player->FNameMutex);
    player->FFileName.clear();
  }
  if (player->OnPlayEnd) player->OnPlayEnd(*player, Channel);
}

}  // namespace tonmeld
