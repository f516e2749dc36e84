// The flat interface's handle types, codes, flags and records: what the
// layer's own channel needs to speak its language. AudioLibrary.h adds the
// calls.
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
inline constexpr int BASS_ERROR_CREATE = 33;  // the encoder could not be started
inline constexpr int BASS_ERROR_NOTAVAIL = 37;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_CODEC = 44;
inline constexpr int BASS_ERROR_ENDED = 45;
inline constexpr int BASS_ERROR_UNKNOWN = -1;
// A Windows Media file protected by DRM (content encryption header object).
inline constexpr int BASS_ERROR_WMA_DRM = 1000;
// The Windows Media runtime is missing or too old; never raised here.
inline constexpr int BASS_ERROR_WMA = 1001;
// This layer's own code: the file's tags hold far more entries than any
// genuine file's, so many that reading them would stall the open; the file
// is refused before they are read.
inline constexpr int TONMELD_ERROR_TAGS = 2000;

// Stream and sample flags.
inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_UNICODE = 0x80000000;
// This layer's own flag: a stream opened only to be measured (length and
// format); it plays and decodes nothing, and opens faster where the file's
// header states its length. Use with BASS_STREAM_DECODE.
inline constexpr DWORD TONMELD_STREAM_MEASURE = 0x40000000;

// Configuration options.
inline constexpr DWORD BASS_CONFIG_FLOATDSP = 9;

// Position modes.
inline constexpr DWORD BASS_POS_BYTE = 0;

// Channel activity.
// Channel attributes.
inline constexpr DWORD BASS_ATTRIB_VOL = 2;  // a playing channel's volume, 0 (silent) to 1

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

// Notifications. BASS_SYNC_END: the procedure is called once the last sample
// of the channel has been played, on a notification thread of the layer
// (never the output's thread).
inline constexpr DWORD BASS_SYNC_END = 2;
using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);

// Effect types and their parameter records (fields in this order).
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

// Encoder flags.
inline constexpr DWORD BASS_ENCODE_NOHEAD = 1;
inline constexpr DWORD BASS_ENCODE_FP_8BIT = 2;
inline constexpr DWORD BASS_ENCODE_FP_16BIT = 4;
inline constexpr DWORD BASS_ENCODE_FP_24BIT = 6;
inline constexpr DWORD BASS_ENCODE_FP_32BIT = 8;
inline constexpr DWORD BASS_ENCODE_PCM = 0x40;
inline constexpr DWORD BASS_ENCODE_AUTOFREE = 0x40000;
// Ours: more than two channels are mixed down to stereo for the encoder.
inline constexpr DWORD BASS_ENCODE_DOWNMIX_STEREO = 0x10000000;

using ENCODEPROC = void(HENCODE handle, DWORD channel, const void* buffer, DWORD length,
                        void* user);
