// The one way a converted file gets its source's tags. Before encoding, the
// text the encoder's command line carries (flac's -T arguments); after it,
// one call that writes into the finished output whatever its format carries.
//
// How tags travel is decided per tag family: each output format names its
// family in its row of common/OutputFormats.h (TTagRoute), and each family
// has one row in the route table of OutputTags.cpp. A format of an existing
// family only names it; a new family adds its value and its row, with the
// writer of its loudness values (tags/GainTags.h).
#pragma once

#include <string>

#include "common/OutputFormats.h"
#include "platform/AudioLibraryTypes.h"
#include "tags/GainTags.h"

namespace tonmeld {

struct TTagSource {
  DWORD Channel = 0;  // the decode channel open on the source
  std::string File;   // the source's path
};

struct TTagOptions {
  bool Copy = true;  // the basic tags (the eleven texts, the ID3 copies)
  bool Full = true;  // and every other field and picture, while Copy is on
  // The source's loudness values (ReplayGain, R128, ID3 RVA2) still fit
  // the output: nothing changed its level. Otherwise they are left out.
  bool KeepSourceLoudness = true;
  // Values measured on the output, written whether or not tags are copied,
  // in place of the source's.
  TGainTags Gain;
};

// The tag text for the encoder's command line; empty when the format's
// encoder takes none or tags are not copied.
std::string EncoderTagArguments(DWORD Channel, TOutputFormat Format, const TTagOptions& Options);

// Writes the source's tags into the finished output as its format carries
// them, rewriting the file at most once. Never throws and never fails the
// conversion: returns what was left out, empty when nothing was.
std::string WriteOutputTags(const TTagSource& Source, const std::string& Output,
                            TOutputFormat Format, const TTagOptions& Options);

// Writes loudness values into a finished output in place (an album's, once
// its last file is done): those given replace the ones of the same names,
// the rest stay. Never throws; returns what went wrong, empty when nothing
// did or the format carries no tags.
std::string WriteOutputGain(const std::string& Output, TOutputFormat Format, const TGainTags& Gain);

// The album a source belongs to for album gain: its album and album artist
// (artist where absent); empty when it has no album tag.
std::string SourceAlbumKey(const std::string& SourceFile);

}  // namespace tonmeld
