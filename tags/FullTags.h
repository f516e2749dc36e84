// Full tags and cover art: every descriptive field and every picture of a
// source, read and written through TagLib. An MP3 output gets an ID3v2.4 tag
// (UTF-8) at its start; a FLAC output gets the Vorbis comments it does not
// hold yet and PICTURE blocks. The ID3v1 block and the encoder's -T
// arguments are left as they are.
//
// Nothing here throws or fails a conversion: what can be read is written,
// the rest is left out, and the returned text (empty when all went well)
// says what was left out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tags/GainTags.h"

namespace tonmeld::fulltags {

enum class TTarget {
  Mp3,
  Flac,
  Ogg,  // Opus and Vorbis: Vorbis comments, METADATA_BLOCK_PICTURE pictures
  Mp4,  // AAC and ALAC in M4A: MP4 atoms, covr pictures
  Ape,  // WavPack: APEv2 items, "Cover Art (...)" pictures
};

// A field by its common name (TITLE, ARTIST, DATE, TRACKNUMBER ...) and
// its text.
using TFields = std::vector<std::pair<std::string, std::string>>;

// Pictures larger than this are left out: a FLAC metadata block cannot hold
// more (24-bit length), and one rule serves both outputs.
inline constexpr std::size_t kMaxPictureBytes = 16 * 1024 * 1024 - 64 * 1024;
// All pictures of one source together.
inline constexpr std::size_t kMaxPicturesTotal = 64 * 1024 * 1024;

// MP3 and FLAC outputs, on top of what the basic copy wrote.
//
// keepLoudness false leaves out the source's loudness values (its level
// was changed on the way).
std::string AddFullTags(const std::string& SourceFile, const std::string& OutputFile,
                        TTarget Target, bool keepLoudness = true);

// An Ogg, M4A or WavPack output, which the encoder left untagged (its own
// encoder field aside): the basic fields, and with Full every field and
// picture of the source as well (the source's values win; a basic field the
// source's tags do not hold is kept). One rewrite, none when there is
// nothing to write. Measured loudness values (Gain) go into the same
// rewrite, in the container's form.
std::string WriteContainerTags(const std::string& SourceFile, const std::string& OutputFile,
                               TTarget Target, const TFields& BasicFields, bool Full,
                               bool KeepLoudness = true, const TGainTags& Gain = {});

}  // namespace tonmeld::fulltags
