// Starting the layer on an output of the caller's choice (an output that
// a test or a benchmark pulls by hand) instead of the default device.
#pragma once

#include <memory>

#include "platform/output/AudioOutput.h"

// BASS_Init(-1, ...) with `output` as the device. False with the error code
// set when the layer is already started or the output cannot be opened.
bool TonmeldLayer_InitWithOutput(std::unique_ptr<tonmeld::audio::AudioOutput> output);
