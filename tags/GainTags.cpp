/*
 * Turns gain and peak values into the form each container uses and puts them into an audio file's
 * tags, replacing entries of the same names. The ApplyTo functions edit a tag that is already open
 * and report whether it changed; saving is up to their caller. The Write functions open the file,
 * apply the values and save only after a change, returning an empty text on success and a message
 * on failure. AlbumKeyOf stands apart and only reads.
 */
#include "tags/GainTags.h"

#include <apetag.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <textidentificationframe.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "tags/ReadOnlyTags.h"

namespace tonmeld {
namespace {

using TagLib::String;

// The fields of a set of values, by their usual (upper-case) names.
std::vector<std::pair<std::string, std::string>> FieldsOf(const TGainTags& gain) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (gain.Track) {
    fields.emplace_back("REPLAYGAIN_TRACK_GAIN", ReplayGainText(gain.Track->Gain));
    fields.emplace_back("REPLAYGAIN_TRACK_PEAK", ReplayGainPeakText(gain.Track->Peak));
  }
  if (gain.Album) {
    fields.emplace_back("REPLAYGAIN_ALBUM_GAIN", ReplayGainText(gain.Album->Gain));
    fields.emplace_back("REPLAYGAIN_ALBUM_PEAK", ReplayGainPeakText(gain.Album->Peak));
  }
  return fields;
}

// Opus: the R128 gains (Q7.8 relative to -23 LUFS), which carry no peak.
std::vector<std::pair<std::string, std::string>> OpusFieldsOf(const TGainTags& gain) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (gain.Track)
    fields.emplace_back("R128_TRACK_GAIN", std::to_string(R128GainOf(gain.Track->Gain)));
  if (gain.Album)
    fields.emplace_back("R128_ALBUM_GAIN", std::to_string(R128GainOf(gain.Album->Gain)));
  return fields;
}

// MP4 freeform items are named in lower case by the tools that write them.
constexpr std::string_view kItunesFreeform = "----:com.apple.iTunes:";

// The comparison is exact, so callers pass the name in upper case, as FieldsOf and OpusFieldsOf
// spell theirs.
bool Replaced(const std::vector<std::pair<std::string, std::string>>& fields,
              const std::string& upperName) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const auto& field) { return field.first == upperName; });
}

// Turns an exception of any type into a returned message; an empty result from write passes
// through as success.
template <typename Write>
std::string Guarded(Write write) {
  try {
    return write();
  } catch (const std::exception& e) {
    return std::string("loudness values left out: ") + e.what();
  } catch (...) {
    return "loudness values left out";
  }
}

// Opens a file of TagLib's type, applies the values and saves it when
// something changed.
template <typename File, typename Apply>
std::string Rewrite(const std::filesystem::path& path, Apply apply) {
  return Guarded([&]() -> std::string {
    // The false skips reading the audio properties, which editing tags does not need.
    File file(path.c_str(), false);
    if (!file.isValid()) return "the output could not be opened for its loudness values";
    if (apply(file) && !file.save()) return "the output's loudness values could not be written";
    return {};
  });
}

}  // namespace

std::string ReplayGainText(double gainDb) {
  char text[32];
  // No "-0.00": a gain that rounds to nothing is +0.00.
  const double rounded = std::round(gainDb * 100) / 100;
  // The test against 0 also holds for negative zero: -0.004 rounds to -0 and prints as "+0.00 dB",
  // while -6.543 prints as "-6.54 dB".
  std::snprintf(text, sizeof text, "%+.2f dB", rounded == 0 ? 0.0 : rounded);
  return text;
}

std::string ReplayGainPeakText(double peak) {
  char text[32];
  // A negative peak is written as 0.000000; one above 1 is kept, so 1.05 gives 1.050000.
  std::snprintf(text, sizeof text, "%.6f", std::max(peak, 0.0));
  return text;
}

// For example, -6.5 dB becomes (-6.5 - 5) * 256 = -2944, and 0 dB becomes -1280.
int R128GainOf(double replayGainDb) {
  // -23 LUFS is 5 dB below the ReplayGain reference.
  const double q78 = std::round((replayGainDb - 5.0) * 256);
  // Limited to the signed 16-bit range before the cast, since casting a double that int cannot
  // hold is undefined.
  return static_cast<int>(std::clamp(q78, -32768.0, 32767.0));
}

// Matches by prefix and regardless of case, so fields this code never writes, such as
// REPLAYGAIN_REFERENCE_LOUDNESS, count as well.
bool IsLoudnessField(std::string_view name) {
  std::string lower = AsciiLower(name);
  // MP4 freeform items carry their mean and name.
  constexpr std::string_view kItunes = "----:com.apple.itunes:";
  if (lower.starts_with(kItunes)) lower.erase(0, kItunes.size());
  return lower.starts_with("replaygain_") || lower.starts_with("r128_");
}

namespace gaintags {

// With dropOthers, loudness fields go even when no new value takes their place, so an empty gain
// strips them. Without it, a track value alone leaves an existing album value in place, except
// that for Opus any new value removes all REPLAYGAIN_ fields.
bool ApplyToXiph(TagLib::Ogg::XiphComment& comment, const TGainTags& gain, bool dropOthers,
                 bool opus) {
  const auto fields = opus ? OpusFieldsOf(gain) : FieldsOf(gain);
  bool changed = false;
  // Loops over a copy, because removeFields changes the comment's own map.
  const TagLib::Ogg::FieldListMap present = comment.fieldListMap();
  for (const auto& [key, values] : present) {
    const std::string name = key.upper().to8Bit(true);
    // Opus players apply the R128 gains; a ReplayGain field beside them
    // would be applied twice by some.
    const bool doubled = opus && !fields.empty() && name.starts_with("REPLAYGAIN_");
    if ((dropOthers && IsLoudnessField(name)) || doubled || Replaced(fields, name)) {
      comment.removeFields(key);
      changed = true;
    }
  }
  for (const auto& [name, value] : fields) {
    comment.addField(name, value, true);
    changed = true;
  }
  return changed;
}

bool ApplyToMp4(TagLib::MP4::Tag& tag, const TGainTags& gain, bool dropOthers) {
  const auto fields = FieldsOf(gain);
  bool changed = false;
  const TagLib::MP4::ItemMap present = tag.itemMap();
  for (const auto& [key, item] : present) {
    const std::string name = key.to8Bit(true);
    const bool freeform = AsciiLower(name).starts_with(AsciiLower(kItunesFreeform));
    // The prefix is cut off before comparing, so ----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN is
    // looked up as REPLAYGAIN_TRACK_GAIN. The freeform test comes first so that substr only sees
    // keys that have the prefix.
    const bool same =
        freeform &&
        Replaced(fields,
                 key.substr(static_cast<unsigned>(kItunesFreeform.size())).upper().to8Bit(true));
    if ((dropOthers && IsLoudnessField(name)) || same) {
      tag.removeItem(key);
      changed = true;
    }
  }
  // Items spelled in another case had to be removed above: setItem replaces only the exact key and
  // would leave a second item beside it.
  for (const auto& [name, value] : fields) {
    tag.setItem(String(std::string(kItunesFreeform) + AsciiLower(name), String::UTF8),
                TagLib::MP4::Item(TagLib::StringList(String(value, String::UTF8))));
    changed = true;
  }
  return changed;
}

bool ApplyToApe(TagLib::APE::Tag& tag, const TGainTags& gain, bool dropOthers) {
  const auto fields = FieldsOf(gain);
  bool changed = false;
  const TagLib::APE::ItemListMap present = tag.itemListMap();
  for (const auto& [key, item] : present) {
    const std::string name = key.upper().to8Bit(true);
    if ((dropOthers && IsLoudnessField(name)) || Replaced(fields, name)) {
      tag.removeItem(key);
      changed = true;
    }
  }
  for (const auto& [name, value] : fields) {
    tag.addValue(String(name, String::UTF8), String(value, String::UTF8), true);
    changed = true;
  }
  return changed;
}

std::string WriteFlac(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers) {
  return Rewrite<TagLib::FLAC::File>(file, [&](TagLib::FLAC::File& flac) {
    // With no values to write, no comment is requested just to be searched; a null pointer counts
    // as nothing changed.
    TagLib::Ogg::XiphComment* comment = flac.xiphComment(!gain.Empty());
    return comment && ApplyToXiph(*comment, gain, dropOthers, false);
  });
}

std::string WriteOgg(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers) {
  // Opus or Vorbis, by the stream's first packet.
  bool opus = false;
  {
    const std::string probe = Guarded([&]() -> std::string {
      // The temporary File is destroyed at the end of this statement, so the probe is closed
      // before Rewrite opens the file. Anything that is not Opus is tried as Vorbis.
      opus = TagLib::Ogg::Opus::File(file.c_str(), false).isValid();
      return {};
    });
    if (!probe.empty()) return probe;
  }
  if (opus)
    return Rewrite<TagLib::Ogg::Opus::File>(file, [&](TagLib::Ogg::Opus::File& f) {
      return f.tag() && ApplyToXiph(*f.tag(), gain, dropOthers, true);
    });
  return Rewrite<TagLib::Ogg::Vorbis::File>(file, [&](TagLib::Ogg::Vorbis::File& f) {
    return f.tag() && ApplyToXiph(*f.tag(), gain, dropOthers, false);
  });
}

std::string WriteMp4(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers) {
  return Rewrite<TagLib::MP4::File>(file, [&](TagLib::MP4::File& f) {
    return f.tag() && ApplyToMp4(*f.tag(), gain, dropOthers);
  });
}

std::string WriteApe(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers) {
  return Rewrite<TagLib::WavPack::File>(file, [&](TagLib::WavPack::File& f) {
    // As for FLAC, a missing tag is created only when there are values to put in it.
    TagLib::APE::Tag* tag = f.APETag(!gain.Empty());
    return tag && ApplyToApe(*tag, gain, dropOthers);
  });
}

std::string WriteId3(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers) {
  return Guarded([&]() -> std::string {
    TagLib::MPEG::File mpeg(file.c_str(), false);
    if (!mpeg.isValid()) return "the output could not be opened for its loudness values";
    const auto fields = FieldsOf(gain);
    const bool hadTag = mpeg.hasID3v2Tag();
    // Has to come before ID3v2Tag(true), which would create a tag where there is nothing to strip
    // or add.
    if (!hadTag && fields.empty()) return {};
    TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag(true);
    // An existing 2.3 tag is saved as 2.3 again; a new tag, or one of another version, is saved as
    // 2.4.
    const unsigned version = hadTag ? tag->header()->majorVersion() : 4;
    bool changed = false;
    // Copies: removing a frame changes the tag's own lists.
    const TagLib::ID3v2::FrameList texts = tag->frameList("TXXX");
    for (TagLib::ID3v2::Frame* frame : texts) {
      const auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
      if (!text) continue;
      const std::string name = text->description().upper().to8Bit(true);
      if ((dropOthers && IsLoudnessField(name)) || Replaced(fields, name)) {
        // removeFrame also deletes the frame, so neither frame nor text may be used after it.
        tag->removeFrame(frame);
        changed = true;
      }
    }
    // RVA2 frames hold volume adjustments in binary form, so the name check on TXXX frames does
    // not reach them.
    if (dropOthers) {
      const TagLib::ID3v2::FrameList adjustments = tag->frameList("RVA2");
      for (TagLib::ID3v2::Frame* frame : adjustments) {
        tag->removeFrame(frame);
        changed = true;
      }
    }
    for (const auto& [name, value] : fields) {
      // Names and values are plain ASCII, so Latin-1 is enough. addFrame passes ownership of the
      // frame to the tag.
      auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(String::Latin1);
      frame->setDescription(name);
      frame->setText(String(value));
      tag->addFrame(frame);
      changed = true;
    }
    if (!changed) return {};
    // Writes the ID3v2 tag alone: StripNone leaves other tags in the file, and DoNotDuplicate
    // stops values being copied between ID3v1 and ID3v2.
    if (!mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                   version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate))
      return "the output's loudness values could not be written";
    return {};
  });
}

// Files with the same album title and artist get the same key, such as "Live\nQuartet". An empty
// key means that no title was found or reading failed, not an album such files share.
std::string AlbumKeyOf(const std::filesystem::path& file) {
  try {
    const TReadOnlyTags source(file);
    if (!source.File()) return {};
    const TagLib::PropertyMap fields = source.File()->properties();
    const auto first = [&](const char* key) -> std::string {
      if (!fields.contains(key) || fields[key].isEmpty()) return {};
      return fields[key].front().stripWhiteSpace().to8Bit(true);
    };
    const std::string album = first("ALBUM");
    if (album.empty()) return {};
    std::string artist = first("ALBUMARTIST");
    // Without an album artist, tracks by different artists on one album get different keys.
    if (artist.empty()) artist = first("ARTIST");
    return album + '\n' + artist;
  } catch (...) {
    return {};
  }
}

}  // namespace gaintags
}  // namespace tonmeld
