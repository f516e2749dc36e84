// Tonmeld's audio library layer: C-style calls over decoders, effects and
// encoders. Handles are 32-bit, 0 means failure, and the reason of the last
// failure is kept per thread (BASS_ErrorGetCode).
//
// Everything behind these calls is plain C++ (platform/Channel.h and
// friends); this header only exposes the flat interface the rest of the
// program is written against.
#pragma once

#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using HSTREAM = DWORD;
using HMUSIC = DWORD;
using HPLUGIN = DWORD;
using HFX = DWORD;
using HENCODE = DWORD;
using HSYNC = DWORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Error codes.
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_POSITION = 7;
inline constexpr int BASS_ERROR_INIT = 8;
inline constexpr int BASS_ERROR_START = 9;  // no output to play on
inline constexpr int BASS_ERROR_ALREADY = 14;
inline constexpr int BASS_ERROR_ILLTYPE = 19;
inline constexpr int BASS_ERROR_ILLPARAM = 20;
inline constexpr int BASS_ERROR_DEVICE = 23;
inline constexpr int BASS_ERROR_NOPLAY = 24;
inline constexpr int BASS_ERROR_NOTAVAIL = 37;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_CODEC = 44;
inline constexpr int BASS_ERROR_ENDED = 45;
inline constexpr int BASS_ERROR_UNKNOWN = -1;
// A Windows Media file protected by DRM (content encryption header object).
inline constexpr int BASS_ERROR_WMA_DRM = 1000;
// The Windows Media runtime is missing or too old; never raised here.
inline constexpr int BASS_ERROR_WMA = 1001;

// Stream and sample flags.
inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_UNICODE = 0x80000000;

// Configuration options.
inline constexpr DWORD BASS_CONFIG_FLOATDSP = 9;

// Position modes.
inline constexpr DWORD BASS_POS_BYTE = 0;

// Channel activity.
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_STALLED = 2;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// BASS_StreamCreate without a data procedure: a stream that only exists.
using STREAMPROC = DWORD(HSTREAM handle, void* buffer, DWORD length, void* user);
#define STREAMPROC_DUMMY (static_cast<STREAMPROC*>(nullptr))

// Channel types reported in BASS_CHANNELINFO::ctype.
inline constexpr DWORD BASS_CTYPE_STREAM = 0x10000;
inline constexpr DWORD BASS_CTYPE_STREAM_VORBIS = 0x10002;
inline constexpr DWORD BASS_CTYPE_STREAM_MP1 = 0x10003;
inline constexpr DWORD BASS_CTYPE_STREAM_MP2 = 0x10004;
inline constexpr DWORD BASS_CTYPE_STREAM_MP3 = 0x10005;
inline constexpr DWORD BASS_CTYPE_STREAM_WAV = 0x40000;
inline constexpr DWORD BASS_CTYPE_STREAM_AIFF = 0x10006;
inline constexpr DWORD BASS_CTYPE_STREAM_WMA = 0x10300;
inline constexpr DWORD BASS_CTYPE_STREAM_APE = 0x10700;
inline constexpr DWORD BASS_CTYPE_STREAM_FLAC = 0x10900;
inline constexpr DWORD BASS_CTYPE_STREAM_AAC = 0x10b00;
inline constexpr DWORD BASS_CTYPE_STREAM_ALAC = 0x10e00;
inline constexpr DWORD BASS_CTYPE_STREAM_WV = 0x10500;
inline constexpr DWORD BASS_CTYPE_MUSIC_MOD = 0x20000;

struct BASS_CHANNELINFO {
  DWORD freq;            // sample rate of the decoded data
  DWORD chans;           // channel count
  DWORD flags;           // the stream's flags (BASS_SAMPLE_FLOAT, BASS_STREAM_DECODE)
  DWORD ctype;           // BASS_CTYPE_*
  DWORD origres;         // source bits per sample; 0 for lossy codecs
  HPLUGIN plugin;        // plug-in that opened it, 0 for the core
  const char* filename;  // the path the stream was opened with
};

// Engine.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid);
BOOL BASS_Free();
BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
int BASS_ErrorGetCode();
// Enables the formats of a plug-in, named by its file name ("bassflac.dll").
// Returns 0 with BASS_ERROR_FILEFORM for names that are no format plug-in.
HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);
// Disables a plug-in's formats again; handle 0 unloads every plug-in.
BOOL BASS_PluginFree(HPLUGIN handle);
DWORD BASS_FX_GetVersion();

// Streams.
HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user);
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_WMA_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags);
HSTREAM BASS_APE_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags);
HSTREAM BASS_FLAC_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                   DWORD flags);
HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                      DWORD freq);
BOOL BASS_StreamFree(HSTREAM handle);
BOOL BASS_MusicFree(HMUSIC handle);

// Channel queries and data.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
DWORD BASS_ChannelIsActive(DWORD handle);
// Playback of a playable channel on the output device. Play with restart =
// FALSE starts an opened channel or resumes a paused one; a playing one stays
// as it is.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);

// Notifications. BASS_SYNC_END: the procedure is called once the last sample
// of the channel has been played, on a notification thread of the layer
// (never the output's thread).
inline constexpr DWORD BASS_SYNC_END = 2;
using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// Returns the byte count produced, or (DWORD)-1 with BASS_ERROR_ENDED once the
// data is exhausted. Only whole sample frames are returned.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);

// Effects. Types, parameter records (fields in this order) and calls.
inline constexpr DWORD BASS_FX_BFX_VOLUME = 0x10003;
inline constexpr DWORD BASS_FX_BFX_PEAKEQ = 0x10004;
inline constexpr DWORD BASS_FX_BFX_COMPRESSOR2 = 0x10011;
inline constexpr int BASS_BFX_CHANALL = -1;

struct BASS_BFX_PEAKEQ {
  int lBand;         // band index; a new index creates the band
  float fBandwidth;  // octaves; 0 means fQ is used
  float fQ;
  float fCenter;  // Hz
  float fGain;    // dB
  int lChannel;   // BASS_BFX_CHANALL
};

struct BASS_BFX_VOLUME {
  int lChannel;   // BASS_BFX_CHANALL
  float fVolume;  // linear factor
};

struct BASS_BFX_COMPRESSOR2 {
  float fGain;       // makeup gain, dB
  float fThreshold;  // dB
  float fRatio;
  float fAttack;   // ms
  float fRelease;  // ms
  int lChannel;    // BASS_BFX_CHANALL
};

// Effects of higher priority run first; equal priorities in attach order.
HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
// A change acts from the next block the channel produces.
BOOL BASS_FXSetParameters(HFX handle, const void* params);
BOOL BASS_FXGetParameters(HFX handle, void* params);

// Encoders. A command line names an external program (split by the Windows
// command-line rules, started without a shell) that gets a WAV header and
// then every block the channel produces on its standard input; with
// BASS_ENCODE_PCM the "command line" is the path of a WAV file to write.
inline constexpr DWORD BASS_ENCODE_NOHEAD = 1;
inline constexpr DWORD BASS_ENCODE_FP_8BIT = 2;
inline constexpr DWORD BASS_ENCODE_FP_16BIT = 4;
inline constexpr DWORD BASS_ENCODE_FP_24BIT = 6;
inline constexpr DWORD BASS_ENCODE_FP_32BIT = 8;
inline constexpr DWORD BASS_ENCODE_PCM = 0x40;
inline constexpr DWORD BASS_ENCODE_AUTOFREE = 0x40000;
// Ours: more than two channels are mixed down to stereo for the encoder.
inline constexpr DWORD BASS_ENCODE_DOWNMIX_STEREO = 0x10000000;

inline constexpr int BASS_ERROR_CREATE = 33;  // the encoder could not be started

using ENCODEPROC = void(HENCODE handle, DWORD channel, const void* buffer, DWORD length,
                        void* user);

HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc,
                          void* user);
// Closes the encoder's input and waits until it has finished: the output is
// complete when this returns. A channel handle stops all its encoders.
BOOL BASS_Encode_Stop(DWORD handle);
DWORD BASS_Encode_IsActive(DWORD handle);
// How a stopped encoder ended: TRUE when it succeeded. Otherwise the exit
// status of its program and its error output (the last part of it, at most
// textSize - 1 bytes) are given. Handle 0 asks about the last
// BASS_Encode_Start of this thread that failed. Encoders stay known until
// their channel is freed.
BOOL BASS_Encode_GetResult(HENCODE handle, int* exitStatus, char* text, DWORD textSize);
