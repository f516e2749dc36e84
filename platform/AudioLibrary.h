// Tonmeld's audio library layer: C-style calls over decoders, effects and
// encoders. Handles are 32-bit, 0 means failure, and the reason of the last
// failure is kept per thread (BASS_ErrorGetCode).
//
// Everything behind these calls is plain C++ (platform/Channel.h and
// friends); this header only exposes the flat interface the rest of the
// program is written against.
#pragma once

#include "platform/AudioLibraryTypes.h"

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
// A playable channel's attributes (BASS_ATTRIB_VOL only). The volume scales
// what the channel adds to the output, from the next output period; decoded
// data, and so conversions, never see it.
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);

// Notifications (BASS_SYNC_END only).
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// Returns the byte count produced, or (DWORD)-1 with BASS_ERROR_ENDED once the
// data is exhausted. Only whole sample frames are returned.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);

// Effects (their types and parameter records are in AudioLibraryTypes.h).
// Those of higher priority run first; equal priorities in attach order.
HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
// A change acts from the next block the channel produces.
BOOL BASS_FXSetParameters(HFX handle, const void* params);
BOOL BASS_FXGetParameters(HFX handle, void* params);

// Encoders. A command line names an external program (split by the Windows
// command-line rules, started without a shell) that gets a WAV header and
// then every block the channel produces on its standard input; with
// BASS_ENCODE_PCM the "command line" is the path of a WAV file to write.
HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc,
                          void* user);
// This layer's own: an encoder tied to the decode channel `handle` as
// BASS_Encode_Start ties one (freeing the channel or BASS_Encode_Stop with
// its handle stops it), that takes no blocks from the channel: its samples
// are the interleaved float frames of `chans` channels at `freq` Hz given to
// BASS_Encode_Write. Its header declares the channel's remaining length at
// that rate. BASS_ENCODE_DOWNMIX_STEREO does not apply.
HENCODE TONMELD_Encode_StartWritten(DWORD handle, const char* cmdline, DWORD flags, DWORD freq,
                                    DWORD chans);
// Hands samples to an encoder (or to every encoder of a channel): whole
// frames in the format the encoder takes, the channel's own or those
// TONMELD_Encode_StartWritten named. After a stop they are dropped.
BOOL BASS_Encode_Write(DWORD handle, const void* buffer, DWORD length);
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
