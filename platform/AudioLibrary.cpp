// The flat calls: a handle table guarded by one lock that is held only to
// look a handle up or to change the table, and a per-thread error code.
#include "platform/AudioLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/CommandLine.h"
#include "platform/Channel.h"
#include "platform/EffectParameters.h"
#include "platform/LayerInternal.h"
#include "platform/OutputTesting.h"
#include "platform/decode/Decoder.h"
#include "platform/decode/Formats.h"
#include "platform/dsp/Effects.h"
#include "platform/encode/Encoder.h"
#include "platform/output/AudioOutput.h"
#include "platform/output/Playback.h"

namespace {

using tonmeld::audio::Channel;
using tonmeld::audio::FamilyBit;
using tonmeld::audio::FamilySet;
using tonmeld::audio::FormatFamily;

// Each thread has its own code, so a failure in one never shows up in another. BASS_ErrorGetCode
// only reads it; the next call that sets a code replaces it.
thread_local int t_error = BASS_OK;

// The FALSE returned also serves as the null handle in calls that return one. Calls whose failure
// value is something else discard it with a comma expression and return their own.
BOOL Fail(int code) {
  t_error = code;
  return FALSE;
}

BOOL Succeed() {
  t_error = BASS_OK;
  return TRUE;
}

// Failure values with all bits set, because 0 is a valid length, position or byte count.
constexpr QWORD kBadQword = std::numeric_limits<QWORD>::max();
constexpr DWORD kBadDword = std::numeric_limits<DWORD>::max();

// One attached effect. The channel's handle is kept beside the owner so that entries can be
// matched to a channel without asking the channel itself.
struct FxEntry {
  DWORD channel;
  std::shared_ptr<Channel> owner;  // keeps the chain alive while a call runs
  std::shared_ptr<tonmeld::audio::Effect> effect;
};

// One started encoder. The entry outlives BASS_Encode_Stop and goes only with its channel or with
// BASS_Free, so the result can still be asked for after the stop.
struct EncoderEntry {
  DWORD channel;
  std::shared_ptr<Channel> owner;
  std::shared_ptr<tonmeld::audio::Encoder> encoder;
  std::size_t inputFrameBytes;  // of the samples BASS_Encode_Write takes
};

// Why the last encoder could not be created in this thread. Such an encoder has no handle to ask,
// so BASS_Encode_GetResult gives this text for handle 0.
thread_local std::string t_encodeStartError;

int ErrorCode(tonmeld::audio::OpenError error) {
  using tonmeld::audio::OpenError;
  // There is no default case, so a compiler can warn about an enumerator that has no code yet; a
  // value outside the enumeration ends at BASS_ERROR_UNKNOWN.
  switch (error) {
    case OpenError::None:
      return BASS_OK;
    case OpenError::FileOpen:
      return BASS_ERROR_FILEOPEN;
    case OpenError::Format:
      return BASS_ERROR_FILEFORM;
    case OpenError::Protected:
      return BASS_ERROR_WMA_DRM;
    case OpenError::Codec:
      return BASS_ERROR_CODEC;
    case OpenError::Memory:
      return BASS_ERROR_MEM;
    case OpenError::Tags:
      return TONMELD_ERROR_TAGS;
  }
  return BASS_ERROR_UNKNOWN;
}

std::optional<tonmeld::audio::EffectType> EffectTypeOf(DWORD type) {
  using tonmeld::audio::EffectType;
  switch (type) {
    case BASS_FX_BFX_PEAKEQ:
      return EffectType::PeakEq;
    case BASS_FX_BFX_VOLUME:
      return EffectType::Volume;
    case BASS_FX_BFX_COMPRESSOR2:
      return EffectType::Compressor;
    default:
      return std::nullopt;
  }
}

// The record the caller passes for an effect of `type`, as the effect's own
// parameter set.
tonmeld::audio::EffectParameters FromRecord(tonmeld::audio::EffectType type, const void* params) {
  using namespace tonmeld::audio;
  // The untyped pointer carries no hint of its record, so the caller must pass the one that fits
  // the effect. The type is taken from the effect, never from the caller.
  switch (type) {
    case EffectType::PeakEq: {
      const auto& r = *static_cast<const BASS_BFX_PEAKEQ*>(params);
      return PeakEqBand{r.lBand, r.fBandwidth, r.fQ, r.fCenter, r.fGain, r.lChannel};
    }
    case EffectType::Volume: {
      const auto& r = *static_cast<const BASS_BFX_VOLUME*>(params);
      return VolumeSetting{r.lChannel, r.fVolume};
    }
    case EffectType::Compressor: {
      const auto& r = *static_cast<const BASS_BFX_COMPRESSOR2*>(params);
      return CompressorSetting{r.fGain, r.fThreshold, r.fRatio, r.fAttack, r.fRelease, r.lChannel};
    }
  }
  return {};
}

// Fills the caller's record from the effect's parameter set. The band of an
// equalizer record is the caller's question and stays as it was.
void ToRecord(const tonmeld::audio::EffectParameters& set, void* params) {
  using namespace tonmeld::audio;
  if (const auto* band = std::get_if<PeakEqBand>(&set)) {
    auto& r = *static_cast<BASS_BFX_PEAKEQ*>(params);
    r.fBandwidth = band->bandwidth;
    r.fQ = band->q;
    r.fCenter = band->centre;
    r.fGain = band->gain;
    r.lChannel = band->channel;
  } else if (const auto* volume = std::get_if<VolumeSetting>(&set)) {
    auto& r = *static_cast<BASS_BFX_VOLUME*>(params);
    r.lChannel = volume->channel;
    r.fVolume = volume->volume;
  } else if (const auto* compressor = std::get_if<CompressorSetting>(&set)) {
    auto& r = *static_cast<BASS_BFX_COMPRESSOR2*>(params);
    // Filled by position, so the order here has to match the field order of BASS_BFX_COMPRESSOR2.
    r = {compressor->gain,   compressor->threshold, compressor->ratio,
         compressor->attack, compressor->release,   compressor->channel};
  }
}

// A plugin is no more than a set of format families that BASS_StreamCreateFile may then open; the
// set, not the name, tells two plugins apart.
struct LoadedPlugin {
  HPLUGIN handle;
  std::string name;
  FamilySet families;
};

// Owns the tables behind all handles. Channels, effects and encoders draw their handles from one
// counter, so a number means at most one of them at a time. Lookups return shared pointers, so an
// object found stays alive for the running call even if another thread frees its handle meanwhile.
// Most methods return a BASS code or an empty result and leave the thread's error code to the flat
// calls; LoadPlugin sets it itself.
class Library {
 public:
  static Library& Instance() {
    static Library library;
    return library;
  }

  // Device -1 plays on `output` (the default device when null); device 0
  // has no output: channels decode, and playable ones cannot start.
  int Init(int device, std::unique_ptr<tonmeld::audio::AudioOutput> output) {
    // Held until the output has started, so that two threads calling at once cannot both start the
    // mixer.
    std::lock_guard lock(mutex_);
    if (initialised_) return BASS_ERROR_ALREADY;
    if (device < -1 || device > 0) return BASS_ERROR_DEVICE;
    if (device == -1) {
      if (!output) output = tonmeld::audio::CreateDeviceOutput();
      if (!tonmeld::audio::Mixer::Instance().Start(std::move(output))) return BASS_ERROR_DEVICE;
    }
    // Set only after the mixer has started, so a failed start leaves the layer uninitialised and
    // Init can be tried again.
    initialised_ = true;
    return BASS_OK;
  }

  int Free() {
    // Locals are destroyed in reverse order: encoders, then effects, then channels. Keep the
    // declarations in this order. Plugins, the float setting and the handle counter survive, so a
    // later Init goes on with them.
    std::map<DWORD, std::shared_ptr<Channel>> doomed;
    std::map<DWORD, FxEntry> doomedFx;
    std::map<DWORD, EncoderEntry> doomedEncoders;  // stopped first, when this goes
    {
      std::lock_guard lock(mutex_);
      if (!initialised_) return BASS_ERROR_INIT;
      // Cleared under the same lock that empties the tables: a file being opened in another thread
      // then gets 0 from Add and cannot slip into a table already cleared.
      initialised_ = false;
      doomed.swap(channels_);
      doomedFx.swap(effects_);
      doomedEncoders.swap(encoders_);
    }
    // Outside the table lock: a sync procedure that is running may call the
    // layer, and it finishes before its channel counts as closed.
    for (const auto& [handle, channel] : doomed) channel->Close();
    tonmeld::audio::Mixer::Instance().Stop();
    return BASS_OK;  // channels are released here, outside the lock
  }

  // Only a snapshot, good for an early refusal; Add checks again under the lock that guards the
  // insertion.
  bool Initialised() {
    std::lock_guard lock(mutex_);
    return initialised_;
  }

  void SetFloatDsp(DWORD value) {
    std::lock_guard lock(mutex_);
    floatDsp_ = value;
  }
  DWORD FloatDsp() {
    std::lock_guard lock(mutex_);
    return floatDsp_;
  }

  HPLUGIN LoadPlugin(const char* file) {
    // Worked out from the name alone, before the lock is taken.
    const FamilySet families = tonmeld::audio::PluginFamilies(file ? file : "");
    if (!families) {
      t_error = BASS_ERROR_FILEFORM;
      return 0;
    }
    std::lock_guard lock(mutex_);
    for (const auto& p : plugins_)
      if (p.families == families) {
        // A second load of the same families returns the first handle, not 0, together with
        // BASS_ERROR_ALREADY, so a caller has to look at both. A set that merely overlaps a loaded
        // one counts as a new plugin.
        t_error = BASS_ERROR_ALREADY;
        return p.handle;
      }
    const HPLUGIN handle = nextPlugin_++;
    plugins_.push_back({handle, file, families});
    t_error = BASS_OK;
    return handle;
  }

  int FreePlugin(HPLUGIN handle) {
    std::lock_guard lock(mutex_);
    // Handle 0 frees them all and succeeds even when none is loaded. No plugin can have that
    // handle, as numbering starts at 1.
    if (handle == 0) {
      plugins_.clear();
      return BASS_OK;
    }
    for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
      if (it->handle == handle) {
        plugins_.erase(it);
        return BASS_OK;
      }
    return BASS_ERROR_HANDLE;
  }

  FamilySet PluginFamilies() {
    std::lock_guard lock(mutex_);
    FamilySet set = 0;
    for (const auto& p : plugins_) set |= p.families;
    return set;
  }

  // Adds a channel; 0 when the layer was freed meanwhile.
  DWORD Add(std::shared_ptr<Channel> channel) {
    std::lock_guard lock(mutex_);
    if (!initialised_) return 0;
    const DWORD handle = NewHandle();
    // The channel learns its handle before it enters the table, so whoever finds it there finds
    // the handle set.
    channel->SetHandle(handle);
    channels_.emplace(handle, std::move(channel));
    return handle;
  }

  HFX AddEffect(DWORD channel, std::shared_ptr<Channel> owner,
                std::shared_ptr<tonmeld::audio::Effect> effect) {
    std::lock_guard lock(mutex_);
    // Check and insertion share one lock with Remove. Without this check an effect attached while
    // its channel is being freed would stay in the table with no channel left to take it out.
    if (!channels_.count(channel)) return 0;
    const DWORD handle = NewHandle();
    effects_.emplace(handle, FxEntry{channel, std::move(owner), std::move(effect)});
    return handle;
  }

  std::shared_ptr<tonmeld::audio::Effect> FindEffect(HFX fx) {
    std::lock_guard lock(mutex_);
    const auto it = effects_.find(fx);
    return it == effects_.end() ? nullptr : it->second.effect;
  }

  // Takes an effect out of the table; empty when it is not the channel's.
  FxEntry TakeEffect(DWORD channel, HFX fx) {
    // The entry leaves the table here, so of two threads removing the same effect only one gets
    // it. The caller recognises the empty entry by its null effect, and works on the channel's
    // chain after the lock is released.
    std::lock_guard lock(mutex_);
    const auto it = effects_.find(fx);
    if (it == effects_.end() || it->second.channel != channel) return {};
    FxEntry entry = std::move(it->second);
    effects_.erase(it);
    return entry;
  }

  std::shared_ptr<Channel> Find(DWORD handle) {
    std::lock_guard lock(mutex_);
    const auto it = channels_.find(handle);
    return it == channels_.end() ? nullptr : it->second;
  }

  HENCODE AddEncoder(DWORD channel, std::shared_ptr<Channel> owner,
                     std::shared_ptr<tonmeld::audio::Encoder> encoder,
                     std::size_t inputFrameBytes) {
    std::lock_guard lock(mutex_);
    // As in AddEffect, the channel must still be in the table at the moment of insertion, or the
    // entry would outlive it.
    if (!channels_.count(channel)) return 0;
    const DWORD handle = NewHandle();
    encoders_.emplace(handle,
                      EncoderEntry{channel, std::move(owner), std::move(encoder), inputFrameBytes});
    return handle;
  }

  // The encoder with that handle, or every encoder of the channel with it.
  std::vector<EncoderEntry> FindEncoders(DWORD handle) {
    // The one parameter can stand for either kind because channels and encoders never share a
    // number. The entries are copied, so the caller can feed or stop the encoders without holding
    // the lock. An unknown handle, or a channel without encoders, gives an empty list.
    std::lock_guard lock(mutex_);
    std::vector<EncoderEntry> found;
    if (const auto it = encoders_.find(handle); it != encoders_.end()) {
      found.push_back(it->second);
      return found;
    }
    for (const auto& [h, e] : encoders_)
      if (e.channel == handle) found.push_back(e);
    return found;
  }

  // The channel and all that hangs on it leave the tables in one locked step, so no other thread
  // can see an effect or encoder whose channel is gone. A second call for the same handle finds
  // nothing and returns false.
  bool Remove(DWORD handle) {
    std::shared_ptr<Channel> doomed;
    std::vector<FxEntry> doomedFx;
    std::vector<EncoderEntry> doomedEncoders;  // stopped first, when this goes
    {
      std::lock_guard lock(mutex_);
      const auto it = channels_.find(handle);
      if (it == channels_.end()) return false;
      doomed = std::move(it->second);
      channels_.erase(it);
      TakeEntriesOf(handle, doomedFx, doomedEncoders);
    }
    // Outside the table lock, as a running sync procedure may call the layer.
    doomed->Close();
    return true;
  }

 private:
  static constexpr DWORD kFirstHandle = 0x10000;

  // Moves the effects and encoders of a channel out of the tables; called
  // with the lock held.
  void TakeEntriesOf(DWORD handle, std::vector<FxEntry>& doomedFx,
                     std::vector<EncoderEntry>& doomedEncoders) {
    // The entry is moved out before it is erased, and erase supplies the next position; stepping
    // an erased iterator forward would be undefined.
    for (auto fx = effects_.begin(); fx != effects_.end();) {
      if (fx->second.channel == handle) {
        doomedFx.push_back(std::move(fx->second));
        fx = effects_.erase(fx);
      } else {
        ++fx;
      }
    }
    for (auto e = encoders_.begin(); e != encoders_.end();) {
      if (e->second.channel == handle) {
        doomedEncoders.push_back(std::move(e->second));
        e = encoders_.erase(e);
      } else {
        ++e;
      }
    }
  }

  // A handle no channel or effect has; called with the lock held.
  DWORD NewHandle() {
    do {
      // The counter is raised before use, so the first handle is 0x10001. When it wraps to 0 it
      // restarts at 0x10000, as 0 stands for failure everywhere and must never be given out. After
      // a wrap, the loop skips numbers still in use in any of the three tables.
      if (++nextHandle_ == 0) nextHandle_ = kFirstHandle;
    } while (channels_.count(nextHandle_) || effects_.count(nextHandle_) ||
             encoders_.count(nextHandle_));
    return nextHandle_;
  }

  // Guards every member below. It is not recursive: a method that holds it must not call another
  // that locks, which is why NewHandle and TakeEntriesOf take no lock themselves.
  std::mutex mutex_;
  bool initialised_ = false;
  DWORD floatDsp_ = 0;
  std::vector<LoadedPlugin> plugins_;
  HPLUGIN nextPlugin_ = 1;
  std::map<DWORD, std::shared_ptr<Channel>> channels_;
  std::map<DWORD, FxEntry> effects_;
  std::map<DWORD, EncoderEntry> encoders_;
  DWORD nextHandle_ = kFirstHandle;
};

Library& Lib() { return Library::Instance(); }

// Looks a handle up, setting BASS_ERROR_HANDLE when it is unknown.
std::shared_ptr<Channel> Get(DWORD handle) {
  // On success the error code is left alone, so each caller sets BASS_OK itself once its own
  // checks are through.
  auto channel = Lib().Find(handle);
  if (!channel) t_error = BASS_ERROR_HANDLE;
  return channel;
}

// The common path of all calls that open a file: it refuses what is not offered, opens a decoder
// limited to the given families, wraps it in a channel and enters that in the table. It returns
// the handle, or 0 with the error code set.
DWORD OpenFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags,
               FamilySet families, bool musicOnly) {
  if (!Lib().Initialised()) return Fail(BASS_ERROR_INIT);
  // Memory streams, file sections and wide-character paths are not offered:
  // the program always passes a whole file by its UTF-8 path.
  if (mem || offset != 0 || length != 0 || (flags & BASS_UNICODE)) return Fail(BASS_ERROR_NOTAVAIL);
  if (!file) return Fail(BASS_ERROR_FILEOPEN);

  tonmeld::audio::OpenRequest request;
  request.path = static_cast<const char*>(file);
  request.sampleType = (flags & BASS_SAMPLE_FLOAT) ? tonmeld::audio::SampleType::Float32
                                                   : tonmeld::audio::SampleType::Int16;
  request.families = families;
  request.musicOnly = musicOnly;
  request.measureOnly = (flags & TONMELD_STREAM_MEASURE) != 0;
  // Has to be settled before Channel::Open, which receives these flags.
  if (request.measureOnly) flags |= BASS_STREAM_DECODE;  // nothing to play
  // Opening runs without the table lock, so a slow file does not hold up calls on other channels.
  auto result = tonmeld::audio::OpenFfmpegDecoder(request);
  if (!result.decoder) return Fail(ErrorCode(result.error));
  auto channel = Channel::Open(std::move(result.decoder), flags, request.path);
  const DWORD handle = Lib().Add(std::move(channel));
  // The layer was freed while the file was being opened. The channel never got into the table, so
  // no handle to it exists.
  if (!handle) return Fail(BASS_ERROR_INIT);
  t_error = BASS_OK;
  return handle;
}

}  // namespace

BOOL BASS_Init(int device, DWORD freq, DWORD /*flags*/, void* /*win*/, const void* /*dsguid*/) {
  // The rate is checked against 0 and otherwise not used; it is not passed on to the library.
  if (freq == 0) return Fail(BASS_ERROR_ILLPARAM);
  const int error = Lib().Init(device, nullptr);
  return error == BASS_OK ? Succeed() : Fail(error);
}

bool TonmeldLayer_InitWithOutput(std::unique_ptr<tonmeld::audio::AudioOutput> output) {
  // A null output has to be refused here, because Library::Init takes null as a request for the
  // default device.
  if (!output) return Fail(BASS_ERROR_ILLPARAM) != FALSE;
  const int error = Lib().Init(-1, std::move(output));
  return (error == BASS_OK ? Succeed() : Fail(error)) != FALSE;
}

BOOL BASS_Free() {
  const int error = Lib().Free();
  return error == BASS_OK ? Succeed() : Fail(error);
}

BOOL BASS_SetConfig(DWORD option, DWORD value) {
  if (option != BASS_CONFIG_FLOATDSP) return Fail(BASS_ERROR_ILLTYPE);
  // Any non-zero value is stored as 1, and that is what BASS_GetConfig returns.
  Lib().SetFloatDsp(value ? 1 : 0);
  return Succeed();
}

DWORD BASS_GetConfig(DWORD option) {
  if (option != BASS_CONFIG_FLOATDSP) {
    t_error = BASS_ERROR_ILLTYPE;
    return kBadDword;
  }
  t_error = BASS_OK;
  return Lib().FloatDsp();
}

int BASS_ErrorGetCode() { return t_error; }

HPLUGIN BASS_PluginLoad(const char* file, DWORD /*flags*/) { return Lib().LoadPlugin(file); }

BOOL BASS_PluginFree(HPLUGIN handle) {
  const int error = Lib().FreePlugin(handle);
  return error == BASS_OK ? Succeed() : Fail(error);
}

DWORD BASS_FX_GetVersion() {
  t_error = BASS_OK;
  return 0x01000000;
}

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* /*user*/) {
  if (!Lib().Initialised()) return Fail(BASS_ERROR_INIT);
  // Only the data-less form exists: the program uses it to learn whether
  // float streams work.
  if (proc != STREAMPROC_DUMMY) return Fail(BASS_ERROR_NOTAVAIL);
  if (freq == 0 || chans == 0) return Fail(BASS_ERROR_ILLPARAM);
  tonmeld::audio::StreamFormat format;
  format.rate = static_cast<int>(freq);
  format.channels = static_cast<int>(chans);
  format.sampleType = (flags & BASS_SAMPLE_FLOAT) ? tonmeld::audio::SampleType::Float32
                                                  : tonmeld::audio::SampleType::Int16;
  const DWORD handle = Lib().Add(Channel::WithoutData(format, flags));
  if (!handle) return Fail(BASS_ERROR_INIT);
  t_error = BASS_OK;
  return handle;
}

// The families of loaded plugins are read at each call, so loading or freeing a plugin affects
// later opens and not channels already open. The WMA, APE and FLAC calls below name their one
// family themselves and need no plugin.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
  return OpenFile(mem, file, offset, length, flags,
                  tonmeld::audio::kCoreFamilies | Lib().PluginFamilies(), false);
}

HSTREAM BASS_WMA_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) {
  return OpenFile(mem, file, offset, length, flags, FamilyBit(FormatFamily::Wma), false);
}

HSTREAM BASS_APE_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) {
  return OpenFile(mem, file, offset, length, flags, FamilyBit(FormatFamily::Ape), false);
}

HSTREAM BASS_FLAC_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                   DWORD flags) {
  return OpenFile(mem, file, offset, length, flags, FamilyBit(FormatFamily::Flac), false);
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                      DWORD /*freq*/) {
  return OpenFile(mem, file, offset, length, flags, FamilyBit(FormatFamily::Music), true);
}

BOOL BASS_StreamFree(HSTREAM handle) {
  return Lib().Remove(handle) ? Succeed() : Fail(BASS_ERROR_HANDLE);
}

// Music and streams live in the same table, so either call frees either kind.
BOOL BASS_MusicFree(HMUSIC handle) { return BASS_StreamFree(handle); }

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  const auto channel = Get(handle);
  if (!channel) return kBadQword;
  // The comma discards the FALSE from Fail: returned as it is, it would read as a length of 0.
  if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL), kBadQword;
  t_error = BASS_OK;
  return channel->LengthBytes();
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  const auto channel = Get(handle);
  if (!channel) return kBadQword;
  if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL), kBadQword;
  t_error = BASS_OK;
  return channel->PositionBytes();
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL);
  const int error = channel->SetPositionBytes(pos);
  return error == BASS_OK ? Succeed() : Fail(error);
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  const auto channel = Get(handle);
  if (!channel) return -1;
  t_error = BASS_OK;
  // Integer division drops a started frame. At 44100 Hz with 4 bytes a frame, 176403 bytes are
  // 44100 frames and give exactly 1 second.
  const auto frames = static_cast<double>(pos / channel->BytesPerFrame());
  return frames / channel->Format().rate;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  const auto channel = Get(handle);
  if (!channel) return kBadQword;
  // Written as a negated comparison so that NaN is refused too; isfinite then catches positive
  // infinity, which could not be converted to an integer.
  if (!(pos >= 0) || !std::isfinite(pos)) return Fail(BASS_ERROR_ILLPARAM), kBadQword;
  t_error = BASS_OK;
  // Rounded down to a whole frame, so the result can serve as a position. At 44100 Hz with 4 bytes
  // a frame, 1.00001 s is 44100.441 frames, taken as 44100, which is 176400 bytes.
  const auto frames = static_cast<QWORD>(std::floor(pos * channel->Format().rate));
  return frames * channel->BytesPerFrame();
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  if (!info) return Fail(BASS_ERROR_ILLPARAM);
  channel->FillInfo(*info);
  return Succeed();
}

DWORD BASS_ChannelIsActive(DWORD handle) {
  const auto channel = Get(handle);
  // An unknown handle looks just like a stopped channel; only the error code, BASS_ERROR_HANDLE
  // here and BASS_OK otherwise, tells them apart.
  if (!channel) return BASS_ACTIVE_STOPPED;
  t_error = BASS_OK;
  if (!channel->IsDecodeChannel()) return channel->Activity();
  // A decode channel is never played, so it counts as playing for as long as it has data to give.
  return channel->HasData() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  const int error = channel->Play(restart != FALSE);
  return error == BASS_OK ? Succeed() : Fail(error);
}

BOOL BASS_ChannelPause(DWORD handle) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  const int error = channel->Pause();
  return error == BASS_OK ? Succeed() : Fail(error);
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE);
  if (!(value >= 0.0f && value <= 1.0f)) return Fail(BASS_ERROR_ILLPARAM);  // NaN too
  const int error = channel->SetVolume(value);
  return error == BASS_OK ? Succeed() : Fail(error);
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE);
  if (!value) return Fail(BASS_ERROR_ILLPARAM);
  if (channel->IsDecodeChannel()) return Fail(BASS_ERROR_NOTAVAIL);
  *value = channel->Volume();
  return Succeed();
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD /*param*/, SYNCPROC* proc, void* user) {
  const auto channel = Get(handle);
  if (!channel) return 0;
  if (type != BASS_SYNC_END) return Fail(BASS_ERROR_ILLTYPE);
  if (!proc) return Fail(BASS_ERROR_ILLPARAM);
  const HSYNC sync = channel->AddSync(type, proc, user);
  // The returned 0 is also what a caller sees as no sync.
  if (!sync) return Fail(BASS_ERROR_HANDLE);  // freed meanwhile
  t_error = BASS_OK;
  return sync;
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
  const auto channel = Get(handle);
  if (!channel) return FALSE;
  return channel->RemoveSync(sync) ? Succeed() : Fail(BASS_ERROR_HANDLE);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  const auto channel = Get(handle);
  if (!channel) return kBadDword;
  if (!channel->IsDecodeChannel()) return Fail(BASS_ERROR_NOTAVAIL), kBadDword;
  if (!buffer) return Fail(BASS_ERROR_ILLPARAM), kBadDword;
  const std::size_t frameBytes = channel->BytesPerFrame();
  // Only whole frames are delivered: with 8 bytes a frame, a request for 1003 bytes reads at most
  // 125 frames, or 1000 bytes.
  const std::size_t frames = length / frameBytes;
  // Room for less than one frame is no error and must not look like the end of the data, so it
  // returns 0 with BASS_OK.
  if (frames == 0) {
    t_error = BASS_OK;
    return 0;
  }
  const std::size_t got = channel->ReadFrames(buffer, frames);
  // The end is reported only when nothing at all was read. A shorter last block is returned as it
  // is, and the call after it fails with BASS_ERROR_ENDED.
  if (got == 0) return Fail(BASS_ERROR_ENDED), kBadDword;
  t_error = BASS_OK;
  return static_cast<DWORD>(got * frameBytes);
}

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority) {
  const auto channel = Get(handle);
  if (!channel) return 0;
  const auto effectType = EffectTypeOf(type);
  if (!effectType) return Fail(BASS_ERROR_ILLTYPE);
  std::shared_ptr<tonmeld::audio::Effect> effect = tonmeld::audio::CreateEffect(*effectType);
  // The effect joins the chain before it has a handle. If the table then refuses it, it has to be
  // taken out again, or it would stay in the chain with no handle to remove it by.
  channel->Effects().Add(effect, priority);
  const HFX fx = Lib().AddEffect(handle, channel, effect);
  if (!fx) {  // the channel was freed meanwhile
    channel->Effects().Remove(effect.get());
    return Fail(BASS_ERROR_HANDLE);
  }
  t_error = BASS_OK;
  return fx;
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx) {
  if (!Get(handle)) return FALSE;
  // First out of the table, then out of the chain: from here on no other call can find the handle.
  // The entry's owner keeps the channel alive until the chain has let go of the effect.
  FxEntry entry = Lib().TakeEffect(handle, fx);
  if (!entry.effect) return Fail(BASS_ERROR_HANDLE);
  entry.owner->Effects().Remove(entry.effect.get());
  return Succeed();
}

BOOL BASS_FXSetParameters(HFX handle, const void* params) {
  const auto effect = Lib().FindEffect(handle);
  if (!effect) return Fail(BASS_ERROR_HANDLE);
  // Must come before FromRecord, which dereferences the pointer unchecked.
  if (!params) return Fail(BASS_ERROR_ILLPARAM);
  if (!effect->SetParameters(FromRecord(effect->Type(), params))) return Fail(BASS_ERROR_ILLPARAM);
  return Succeed();
}

// Does the same as BASS_FXSetParameters, but the parameter set carries its own type, so no untyped
// record has to be interpreted. TChannelEqManager sets its effects through it.
BOOL TonmeldLayer_FXSetParameters(HFX handle, const tonmeld::audio::EffectParameters& params) {
  const auto effect = Lib().FindEffect(handle);
  if (!effect) return Fail(BASS_ERROR_HANDLE);
  if (!effect->SetParameters(params)) return Fail(BASS_ERROR_ILLPARAM);
  return Succeed();
}

// The set is input as well as output: the caller passes the kind that fits the effect, and for an
// equalizer also the band asked about.
BOOL TonmeldLayer_FXGetParameters(HFX handle, tonmeld::audio::EffectParameters& params) {
  const auto effect = Lib().FindEffect(handle);
  if (!effect) return Fail(BASS_ERROR_HANDLE);
  if (!effect->GetParameters(params)) return Fail(BASS_ERROR_ILLPARAM);
  return Succeed();
}

BOOL BASS_FXGetParameters(HFX handle, void* params) {
  const auto effect = Lib().FindEffect(handle);
  if (!effect) return Fail(BASS_ERROR_HANDLE);
  if (!params) return Fail(BASS_ERROR_ILLPARAM);
  // The equalizer's record names the band asked about; the other fields
  // are only written.
  tonmeld::audio::EffectParameters set;
  switch (effect->Type()) {
    case tonmeld::audio::EffectType::PeakEq:
      set = tonmeld::audio::PeakEqBand{static_cast<const BASS_BFX_PEAKEQ*>(params)->lBand};
      break;
    case tonmeld::audio::EffectType::Volume:
      set = tonmeld::audio::VolumeSetting{};
      break;
    case tonmeld::audio::EffectType::Compressor:
      set = tonmeld::audio::CompressorSetting{};
      break;
  }
  if (!effect->GetParameters(set)) return Fail(BASS_ERROR_ILLPARAM);
  // Reached only on success, so a refused query leaves the caller's record untouched.
  ToRecord(set, params);
  return Succeed();
}

namespace {

// The encoder samples come from: the channel's blocks, or (given) the float
// samples of this rate and channel count that BASS_Encode_Write hands over.
struct WrittenInput {
  int rate;
  int channels;
};

// Starts an encoder for either source of samples: checks the request, describes source and target
// in the setup, creates the encoder, then ties it to the channel and the table. It returns 0 on
// failure. Only decode channels are accepted, also when the caller writes the samples itself.
HENCODE StartEncoder(DWORD handle, const char* cmdline, DWORD flags,
                     std::optional<WrittenInput> written) {
  const auto channel = Get(handle);
  if (!channel) return 0;
  if (!cmdline || !*cmdline) return Fail(BASS_ERROR_ILLPARAM);
  if (!channel->IsDecodeChannel()) return Fail(BASS_ERROR_NOTAVAIL);
  if (written && (written->rate <= 0 || written->channels <= 0)) return Fail(BASS_ERROR_ILLPARAM);

  tonmeld::audio::EncoderSetup setup;
  const tonmeld::audio::StreamFormat& format = channel->Format();
  if (written)
    setup.source = {written->rate, written->channels, true};
  else
    setup.source = {format.rate, format.channels,
                    format.sampleType == tonmeld::audio::SampleType::Float32};
  // The sample depth is one value held in bits 1 to 3, not a set of separate flags, so the masked
  // value is compared as a whole. Any other value leaves the depth at 0.
  switch (flags & 0xE) {
    case BASS_ENCODE_FP_8BIT:
      setup.bits = 8;
      break;
    case BASS_ENCODE_FP_16BIT:
      setup.bits = 16;
      break;
    case BASS_ENCODE_FP_24BIT:
      setup.bits = 24;
      break;
    case BASS_ENCODE_FP_32BIT:
      setup.bits = 32;
      break;
    default:
      setup.bits = 0;
      break;
  }
  // Whoever writes the samples has chosen their channels.
  setup.downmixToStereo = !written && (flags & BASS_ENCODE_DOWNMIX_STEREO) != 0;
  setup.sendHeader = (flags & BASS_ENCODE_NOHEAD) == 0;
  // Needs the setup's source, depth and downmix filled in first, as the block size is derived from
  // them. The rate passed is the source's, which for written samples may differ from the
  // channel's.
  setup.declaredFrames = channel->FramesToDeclare(
      static_cast<std::size_t>(tonmeld::audio::EncoderWavSpec(setup).BlockAlign()),
      setup.source.rate);

  std::string error;
  std::unique_ptr<tonmeld::audio::Encoder> encoder;
  // With this flag the command line is handed whole to the WAV writer; without it, it is split
  // into a program and its arguments.
  if (flags & BASS_ENCODE_PCM) {
    encoder = tonmeld::audio::StartWavFileEncoder(cmdline, setup, &error);
  } else {
    const std::vector<std::string> argv = tonmeld::process::SplitCommandLine(cmdline);
    // A text of nothing but blanks passes the check for an empty string above and can still split
    // into no words, leaving no program to start.
    if (!argv.empty())
      encoder = tonmeld::audio::StartPipeEncoder(argv, setup, &error);
    else
      error = "empty command line";
  }
  if (!encoder) {
    t_encodeStartError = error;
    return Fail(BASS_ERROR_CREATE);
  }
  std::shared_ptr<tonmeld::audio::Encoder> shared = std::move(encoder);
  // An encoder for written samples is not attached to the channel; otherwise it would get the
  // channel's blocks mixed in with what BASS_Encode_Write feeds it.
  if (!written) channel->AddEncoder(shared);
  // The size of a frame going in, whatever depth comes out: float stereo is 8 bytes a frame even
  // when 24-bit samples are written, and 16-bit stereo is 4.
  const std::size_t inputFrameBytes = static_cast<std::size_t>(setup.source.channels) *
                                      (setup.source.isFloat ? sizeof(float) : sizeof(std::int16_t));
  const HENCODE h = Lib().AddEncoder(handle, channel, shared, inputFrameBytes);
  // The channel was freed meanwhile. The encoder must not stay attached, since no handle to stop
  // it will ever be returned.
  if (!h) {
    channel->RemoveEncoder(shared.get());
    return Fail(BASS_ERROR_HANDLE);
  }
  t_error = BASS_OK;
  return h;
}

}  // namespace

HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc,
                          void* /*user*/) {
  // Callbacks for the encoded data are not offered, so a request for one is refused rather than
  // ignored.
  if (proc) return Fail(BASS_ERROR_ILLPARAM);
  return StartEncoder(handle, cmdline, flags, std::nullopt);
}

HENCODE TONMELD_Encode_StartWritten(DWORD handle, const char* cmdline, DWORD flags, DWORD freq,
                                    DWORD chans) {
  // The upper limit keeps the conversion to int below from turning a large value negative.
  if (freq == 0 || chans == 0 || freq > 0x7FFFFFFF || chans > 0x7FFFFFFF)
    return Fail(BASS_ERROR_ILLPARAM);
  return StartEncoder(handle, cmdline, flags,
                      WrittenInput{static_cast<int>(freq), static_cast<int>(chans)});
}

BOOL BASS_Encode_Write(DWORD handle, const void* buffer, DWORD length) {
  const auto found = Lib().FindEncoders(handle);
  if (found.empty()) return Fail(BASS_ERROR_HANDLE);
  // A null buffer is accepted together with length 0, which feeds no frames.
  if (!buffer && length > 0) return Fail(BASS_ERROR_ILLPARAM);
  for (const auto& e : found) {
    // Whole frames only: an encoder must never be sent part of one.
    const std::size_t frames = length / e.inputFrameBytes;
    // With 4 bytes a frame, 10 bytes make 2 frames or 8 bytes, so the call is refused.
    if (frames * e.inputFrameBytes != length) return Fail(BASS_ERROR_ILLPARAM);
  }
  // A second loop on purpose: the length is checked for all encoders before any is fed, so a
  // refused call has reached none of them.
  for (const auto& e : found) e.encoder->Feed(buffer, length / e.inputFrameBytes);
  return Succeed();
}

BOOL BASS_Encode_Stop(DWORD handle) {
  const auto found = Lib().FindEncoders(handle);
  if (found.empty()) return Fail(BASS_ERROR_HANDLE);
  for (const auto& e : found) {
    // Detached from the channel first, so that no further blocks are sent to an encoder that is
    // stopping. The table entry stays, which keeps the handle valid for BASS_Encode_GetResult.
    e.owner->RemoveEncoder(e.encoder.get());
    e.encoder->Stop();
  }
  return Succeed();
}

DWORD BASS_Encode_IsActive(DWORD handle) {
  const auto found = Lib().FindEncoders(handle);
  if (found.empty()) {
    t_error = BASS_ERROR_HANDLE;
    return BASS_ACTIVE_STOPPED;
  }
  t_error = BASS_OK;
  // Given a channel, one running encoder is enough for the answer to be playing.
  for (const auto& e : found)
    if (e.encoder->Active()) return BASS_ACTIVE_PLAYING;
  return BASS_ACTIVE_STOPPED;
}

BOOL BASS_Encode_GetResult(HENCODE handle, int* exitStatus, char* text, DWORD textSize) {
  std::string message;
  int status = 0;
  bool ok = false;
  // Asks about a start that failed in this same thread; the status is then always -1 and the
  // result FALSE.
  if (handle == 0) {
    message = t_encodeStartError;
    status = -1;
  } else {
    const auto found = Lib().FindEncoders(handle);
    // Only an encoder's own handle will do. The second test refuses a channel's handle, which
    // would pass the first whenever the channel has exactly one encoder.
    if (found.size() != 1 || found.front().channel == handle) return Fail(BASS_ERROR_HANDLE);
    const auto& encoder = *found.front().encoder;
    status = encoder.ExitStatus();
    message = encoder.ErrorText();
    // Success takes all three: the encoder has finished, left no error text and returned status 0.
    // While it is still running the answer is FALSE.
    ok = !encoder.Active() && message.empty() && status == 0;
  }
  if (exitStatus) *exitStatus = status;
  if (text && textSize > 0) {
    // If the text does not fit, its end is kept. With room for 4 characters, "abcdef" becomes
    // "def" and the terminating zero.
    const std::size_t n = std::min<std::size_t>(message.size(), textSize - 1);
    std::memcpy(text, message.data() + (message.size() - n), n);
    text[n] = '\0';
  }
  // The query itself worked, even if the encoding did not. FALSE with BASS_OK therefore means an
  // unfinished or failed encoding, and FALSE with BASS_ERROR_HANDLE a wrong handle.
  t_error = BASS_OK;
  return ok ? TRUE : FALSE;
}

std::shared_ptr<Channel> tonmeld::audio::FindChannelForTags(DWORD handle) {
  // Uses Find and not Get, so an unknown handle gives null without touching the thread's error
  // code.
  return Lib().Find(handle);
}
