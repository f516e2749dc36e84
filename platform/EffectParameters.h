// The effects' parameters in the effects' own types, for callers that hold
// them so: BASS_FXSetParameters and BASS_FXGetParameters without the flat
// interface's records behind a void pointer.
#pragma once

#include "platform/AudioLibraryTypes.h"
#include "platform/dsp/Effects.h"

// Sets the effect's parameters; FALSE (with the error code) for an unknown
// handle or a set the effect refuses (another type's, values out of range).
BOOL TonmeldLayer_FXSetParameters(HFX handle, const tonmeld::audio::EffectParameters& params);
// Fills in `params`, which names the effect's type (and, for the equalizer,
// the band asked about).
BOOL TonmeldLayer_FXGetParameters(HFX handle, tonmeld::audio::EffectParameters& params);
