/*
 * Carries descriptive fields and pictures from a source file into an encoded output through
 * TagLib. ReadSource gathers them into a TSourceTags, a writer chosen by the target stores them in
 * the output's own tag format, and Describe turns the collected problems into the returned text.
 * The writers rearrange the fields in place and add to Problems, so one item that cannot be stored
 * does not hold up the rest. AddFullTags serves MP3 and FLAC outputs, WriteContainerTags the Ogg,
 * MP4 and APE ones. Both turn exceptions into text, and an empty text means that no problem was
 * recorded.
 */
#include "tags/FullTags.h"

#include <aifffile.h>
#include <apefile.h>
#include <apetag.h>
#include <asffile.h>
#include <asfpicture.h>
#include <asftag.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tpropertymap.h>
#include <trueaudiofile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Paths.h"
#include "tags/GainTags.h"
#include "tags/Id3.h"
#include "tags/ReadOnlyTags.h"

namespace tonmeld::fulltags {
namespace {

using TagLib::ByteVector;
using TagLib::PropertyMap;
using TagLib::String;
using TagLib::StringList;

// One picture in a form shared by all tag formats. The readers fill it by position in braces, so a
// change in the order of the members would mix up their values. What a format does not state stays
// empty or 0.
struct TPicture {
  int Type = 0;  // the ID3v2 / FLAC picture type
  String Mime;
  String Description;
  ByteVector Data;
  int Width = 0, Height = 0, Depth = 0, Colors = 0;  // FLAC sources only
};

// What one source yields, on its way to a writer. PictureBytes is the sum of the sizes in
// Pictures; AddPicture keeps the two in step, so new readers should add pictures through it and
// not directly.
struct TSourceTags {
  PropertyMap Fields;
  std::vector<TPicture> Pictures;
  std::size_t PictureBytes = 0;
  std::vector<std::string> Problems;  // what was left out
};

// Also the last index of the name tables in ApePictureType and ApePictureKey: each needs 21
// entries, 0 to 20.
constexpr int kLastPictureType = 20;  // "publisher logotype"

// Used where a tag names no MIME type: the leading bytes decide.
std::string MimeFromBytes(const ByteVector& data) {
  if (data.startsWith(ByteVector("\xFF\xD8\xFF", 3))) return "image/jpeg";
  if (data.startsWith(ByteVector("\x89PNG", 4))) return "image/png";
  if (data.startsWith("GIF8")) return "image/gif";
  if (data.startsWith("BM")) return "image/bmp";
  // RIFF alone also begins WAV and AVI data, so the second mark at offset 8 is needed; the two
  // marks together take 12 bytes.
  if (data.size() >= 12 && data.mid(0, 4) == "RIFF" && data.mid(8, 4) == "WEBP")
    return "image/webp";
  return "image/jpeg";  // the usual cover; readers look at the bytes anyway
}

// Every reader passes its pictures through here, so the size limits, the type range and a filled
// MIME type hold for whatever the writers get.
void AddPicture(TSourceTags& tags, TPicture picture) {
  if (picture.Data.isEmpty()) return;
  const std::size_t size = picture.Data.size();
  // The total counts accepted pictures only: after one that was too large, a smaller one can still
  // get in. A refused picture is reported, an empty one is passed over silently.
  if (size > kMaxPictureBytes || tags.PictureBytes + size > kMaxPicturesTotal) {
    tags.Problems.push_back("a picture of " + std::to_string(size) + " bytes is too large");
    return;
  }
  // Type 0 means "other". Mapping unknown numbers to it keeps the later casts and table lookups
  // within range.
  if (picture.Type < 0 || picture.Type > kLastPictureType) picture.Type = 0;
  if (picture.Mime.isEmpty()) picture.Mime = MimeFromBytes(picture.Data);
  tags.PictureBytes += size;
  tags.Pictures.push_back(std::move(picture));
}

// The cast passes over a frame that carries the APIC identifier but that TagLib holds as some
// other frame class.
void PicturesFromId3v2(TagLib::ID3v2::Tag* tag, TSourceTags& tags) {
  if (!tag) return;
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC"))
    if (const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
      AddPicture(tags, {static_cast<int>(apic->type()), apic->mimeType(), apic->description(),
                        apic->picture()});
}

// Serves both FLAC picture blocks and the pictures of a Vorbis comment, which TagLib presents as
// the same class. Only these bring dimensions and colour counts along.
void PicturesFromFlacList(const TagLib::List<TagLib::FLAC::Picture*>& list, TSourceTags& tags) {
  for (const TagLib::FLAC::Picture* p : list)
    AddPicture(tags, {static_cast<int>(p->type()), p->mimeType(), p->description(), p->data(),
                      p->width(), p->height(), p->colorDepth(), p->numColors()});
}

void PicturesFromXiph(TagLib::Ogg::XiphComment* comment, TSourceTags& tags) {
  if (comment) PicturesFromFlacList(comment->pictureList(), tags);
}

// APEv2 "Cover Art (Front)" and its kin: the description, a zero byte, the
// image.
int ApePictureType(const String& key) {
  // The position in the table is the picture type, so FRONT at index 3 is type 3. The names are in
  // capitals because the caller passes the key upper-cased.
  static const char* const kNames[] = {"OTHER",
                                       "ICON",
                                       "OTHER ICON",
                                       "FRONT",
                                       "BACK",
                                       "LEAFLET",
                                       "MEDIA",
                                       "LEAD ARTIST",
                                       "ARTIST",
                                       "CONDUCTOR",
                                       "BAND",
                                       "COMPOSER",
                                       "LYRICIST",
                                       "RECORDING LOCATION",
                                       "DURING RECORDING",
                                       "DURING PERFORMANCE",
                                       "VIDEO CAPTURE",
                                       "FISH",
                                       "ILLUSTRATION",
                                       "BAND LOGOTYPE",
                                       "PUBLISHER LOGOTYPE"};
  // The opening part is 11 characters long and the closing bracket 1. "COVER ART (FRONT)" has 17,
  // so 17 - 12 = 5 characters from position 11 give "FRONT". A key of 12 characters or fewer gives
  // an empty name and so type 0.
  const String inner =
      key.substr(11, key.size() > 12 ? key.size() - 12 : 0);  // "COVER ART (" ... ")"
  for (int i = 0; i <= kLastPictureType; ++i)
    if (inner == kNames[i]) return i;
  return 0;
}

void PicturesFromApe(TagLib::APE::Tag* tag, TSourceTags& tags) {
  if (!tag) return;
  for (const auto& [key, item] : tag->itemListMap()) {
    // Compared in capitals, so that the spelling of the key in the source does not matter.
    const String upper = key.upper();
    if (!upper.startsWith("COVER ART (") || item.type() != TagLib::APE::Item::Binary) continue;
    const ByteVector bytes = item.binaryData();
    const int zero = bytes.find('\0');
    // Without the zero byte there is no telling where the description ends and the image begins,
    // so the item is passed over.
    if (zero < 0) continue;
    // With "cover", a zero byte and the image, zero is 5: the description is bytes 0 to 4 and the
    // image starts at 6. The item has no MIME type, so AddPicture works it out from the image.
    AddPicture(tags, {ApePictureType(upper), String(),
                      String(bytes.mid(0, static_cast<unsigned>(zero)), String::UTF8),
                      bytes.mid(static_cast<unsigned>(zero) + 1)});
  }
}

void PicturesFromMp4(TagLib::MP4::Tag* tag, TSourceTags& tags) {
  // Asked first, so that the item is fetched only when the tag has one.
  if (!tag || !tag->contains("covr")) return;
  for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList()) {
    String mime;
    switch (art.format()) {
      case TagLib::MP4::CoverArt::JPEG:
        mime = "image/jpeg";
        break;
      case TagLib::MP4::CoverArt::PNG:
        mime = "image/png";
        break;
      case TagLib::MP4::CoverArt::GIF:
        mime = "image/gif";
        break;
      case TagLib::MP4::CoverArt::BMP:
        mime = "image/bmp";
        break;
      // The MIME type stays empty for any other format, and AddPicture then goes by the image's
      // bytes.
      default:
        break;
    }
    // MP4 covers carry no type or description: they are front covers.
    AddPicture(tags, {3, mime, String(), art.data()});
  }
}

void PicturesFromAsf(TagLib::ASF::Tag* tag, TSourceTags& tags) {
  if (!tag || !tag->contains("WM/Picture")) return;
  for (const TagLib::ASF::Attribute& attribute : tag->attribute("WM/Picture")) {
    const TagLib::ASF::Picture picture = attribute.toPicture();
    // An attribute of this name whose content does not parse as a picture is passed over without a
    // report.
    if (!picture.isValid()) continue;
    AddPicture(tags, {static_cast<int>(picture.type()), picture.mimeType(), picture.description(),
                      picture.picture()});
  }
}

// Pictures sit in a different place in each format, and TagLib's common File interface is not used
// for them here, so the concrete class decides which reader runs. The checks for an existing tag
// come before the tag is fetched.
void ReadPictures(TagLib::File* file, TSourceTags& tags) {
  using namespace TagLib;
  if (auto* flac = dynamic_cast<FLAC::File*>(file)) {
    // A FLAC file can hold pictures as blocks of its own and inside its Vorbis comment. Both are
    // taken and count towards the same limits.
    PicturesFromFlacList(flac->pictureList(), tags);
    if (flac->hasXiphComment()) PicturesFromXiph(flac->xiphComment(), tags);
  } else if (auto* mpeg = dynamic_cast<MPEG::File*>(file)) {
    if (mpeg->hasID3v2Tag()) PicturesFromId3v2(mpeg->ID3v2Tag(), tags);
  } else if (auto* mp4 = dynamic_cast<MP4::File*>(file)) {
    PicturesFromMp4(mp4->tag(), tags);
  } else if (auto* asf = dynamic_cast<ASF::File*>(file)) {
    PicturesFromAsf(asf->tag(), tags);
  } else if (auto* ape = dynamic_cast<APE::File*>(file)) {
    if (ape->hasAPETag()) PicturesFromApe(ape->APETag(), tags);
  } else if (auto* wv = dynamic_cast<WavPack::File*>(file)) {
    if (wv->hasAPETag()) PicturesFromApe(wv->APETag(), tags);
  } else if (auto* aiff = dynamic_cast<RIFF::AIFF::File*>(file)) {
    // For AIFF the file's main tag is the ID3v2 tag itself, while WAV and True Audio have a
    // separate accessor for it.
    if (aiff->hasID3v2Tag()) PicturesFromId3v2(aiff->tag(), tags);
  } else if (auto* wav = dynamic_cast<RIFF::WAV::File*>(file)) {
    if (wav->hasID3v2Tag()) PicturesFromId3v2(wav->ID3v2Tag(), tags);
  } else if (auto* tta = dynamic_cast<TrueAudio::File*>(file)) {
    if (tta->hasID3v2Tag()) PicturesFromId3v2(tta->ID3v2Tag(), tags);
  } else {
    // Ogg Vorbis, Opus, Speex and Ogg FLAC keep a Vorbis comment.
    PicturesFromXiph(dynamic_cast<Ogg::XiphComment*>(file->tag()), tags);
  }
}

// Fields that describe the source's encoding, not the music: wrong for the
// output, which another encoder made.
bool IsEncodingField(const String& key) {
  // Written in capitals and compared exactly, so callers have to pass the key upper-cased.
  static const char* const kKeys[] = {"ENCODER",  "ENCODING", "ENCODERSETTINGS",
                                      "ITUNSMPB", "ITUNNORM", "ENCODER OPTIONS"};
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

// Builds a new map with the fields worth carrying over. Encoding fields go in any case, loudness
// fields unless keepLoudness is set, and empty values are dropped.
PropertyMap DescriptiveFields(const PropertyMap& all, bool keepLoudness) {
  PropertyMap fields;
  for (const auto& [key, values] : all) {
    if (IsEncodingField(key.upper())) continue;
    if (!keepLoudness && IsLoudnessField(key.to8Bit(true))) continue;
    StringList kept;
    for (const String& value : values)
      if (!value.isEmpty()) kept.append(value);
    // A field whose values were all empty is left out entirely, so its presence later means that
    // it has text. MergeBasicFields depends on this: an empty field would keep out the basic
    // value.
    if (!kept.isEmpty()) fields.insert(key, kept);
  }
  return fields;
}

// The content description holds one title, author, copyright and
// description; further values of these fields are attributes of the same
// name elsewhere in the header (a second author in the metadata library).
const char* DescriptionField(const String& attributeName) {
  // The left names are compared with exact letter case; the right ones are the property names
  // under which TagLib returns the same content.
  static const std::pair<const char*, const char*> kFields[] = {{"Title", "TITLE"},
                                                                {"Author", "ARTIST"},
                                                                {"Copyright", "COPYRIGHT"},
                                                                {"Description", "COMMENT"}};
  for (const auto& [name, field] : kFields)
    if (attributeName == name) return field;
  return nullptr;
}

// Windows Media text attributes TagLib has no standard name for (ffmpeg
// writes the date as "date"): kept under their own names, except further
// values of the content description's fields, which join those fields.
void AddOtherAsfTexts(TagLib::ASF::File* file, PropertyMap& fields) {
  // Works from the list of names that properties() could not map, so fields TagLib did map are not
  // read a second time.
  TagLib::ASF::Tag* tag = file->tag();
  if (!tag) return;
  for (const String& name : fields.unsupportedData()) {
    if (!tag->contains(name) || name.startsWith("WM/Picture")) continue;
    StringList values;
    // Only text values can become fields; numbers, flags and binary data under the same name are
    // passed over.
    for (const TagLib::ASF::Attribute& attribute : tag->attribute(name))
      if (attribute.type() == TagLib::ASF::Attribute::UnicodeType)
        values.append(attribute.toString());
    if (values.isEmpty()) continue;
    if (const char* field = DescriptionField(name)) {
      // A source with one artist in the content description and a second "Author" attribute ends
      // up with two ARTIST values. A value that is already held is not repeated.
      StringList& held = fields[field];
      for (const String& value : values)
        if (!held.contains(value)) held.append(value);
      continue;
    }
    // "date" becomes DATE. A field that exists under that key already wins, and the attribute is
    // then left out.
    const String key = name.upper();
    if (!fields.contains(key)) fields.insert(key, values);
  }
}

// Gives no value only when the source cannot be opened for reading. Damage found further on is
// noted in Problems, and what could be read is still returned.
std::optional<TSourceTags> ReadSource(const std::string& sourceFile, bool keepLoudness) {
  TSourceTags tags;
  const std::filesystem::path path = PathFromUtf8(sourceFile);
  const TReadOnlyTags source(path);
  // The pointer is used only while source is alive; the fields and pictures returned are copies
  // that do not refer to it.
  TagLib::File* const file = source.File();
  if (!file) return std::nullopt;
  PropertyMap fields = file->properties();
  // This has to come before DescriptiveFields: it needs the list of unmapped names in the original
  // map, and the fields it adds must pass through the same filter.
  if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) AddOtherAsfTexts(asf, fields);
  tags.Fields = DescriptiveFields(fields, keepLoudness);
  ReadPictures(file, tags);

  // TagLib reads what it can of a damaged ID3v2 tag without a word.
  std::vector<std::uint8_t> id3;
  // So the tag is read a second time with the program's own parser, whose finding is only
  // reported. The fields and pictures above stay as TagLib read them.
  if (dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (!id3::ReadId3v2(path, id3) || (!id3.empty() && id3::ParseId3v2Frames(id3).damaged))
      tags.Problems.push_back("the ID3v2 tag is damaged");
  }
  return tags;
}

// "3" and "12" become "3/12"; what already holds a total stays.
void JoinNumberAndTotal(PropertyMap& fields, const char* number,
                        std::initializer_list<const char*> totals) {
  // The first total name present decides, and the loop ends there whether or not it could be
  // joined. With TRACKTOTAL in the map, TOTALTRACKS is not looked at.
  for (const char* total : totals) {
    if (!fields.contains(total)) continue;
    // Joined only when both fields hold exactly one value, since with several there is no telling
    // which belong together. Otherwise both stay as they are.
    if (fields.contains(number) && fields[number].size() == 1 && fields[total].size() == 1 &&
        fields[number].front().find("/") < 0) {
      fields[number] = StringList(fields[number].front() + "/" + fields[total].front());
      // Erased after joining, or the writer would store the total a second time as a field of its
      // own.
      fields.erase(total);
    }
    return;
  }
}

// "3/12" becomes TRACKNUMBER=3 and TRACKTOTAL=12, the Vorbis comment habit.
void SplitNumberAndTotal(PropertyMap& fields, const char* number, const char* total,
                         const char* otherTotal) {
  // Several values are left alone, as there is only one total field to split into.
  if (!fields.contains(number) || fields[number].size() != 1) return;
  const String value = fields[number].front();
  const int slash = value.find("/");
  if (slash < 0) return;
  // The spaces around the slash go as well: "3 / 12" gives "3" and "12".
  const String before = value.substr(0, static_cast<unsigned>(slash)).stripWhiteSpace();
  const String after = value.substr(static_cast<unsigned>(slash) + 1).stripWhiteSpace();
  // A value such as "/12" stays whole, because splitting it would leave an empty number.
  if (before.isEmpty()) return;
  // "3/" becomes "3" without a total. When the source already has a total under either name, that
  // one is kept and the text after the slash is dropped.
  fields[number] = StringList(before);
  if (!after.isEmpty() && !fields.contains(total) && !fields.contains(otherTotal))
    fields.insert(total, StringList(after));
}

// Two problems "a" and "b" give "a; b", and no problems give an empty text.
std::string Describe(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) {
    if (!text.empty()) text += "; ";
    text += problem;
  }
  return text;
}

// Pictures as FLAC picture blocks (the Vorbis comment's
// METADATA_BLOCK_PICTURE carries the same block).
TagLib::FLAC::Picture* PictureBlock(const TPicture& picture) {
  // Allocated with new because FLAC::File::addPicture and XiphComment::addPicture take ownership
  // of the block; the caller must hand it to one of them and not delete it.
  auto* block = new TagLib::FLAC::Picture;
  block->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.Type));
  block->setMimeType(picture.Mime);
  block->setDescription(picture.Description);
  block->setData(picture.Data);
  block->setWidth(picture.Width);
  block->setHeight(picture.Height);
  block->setColorDepth(picture.Depth);
  block->setNumColors(picture.Colors);
  return block;
}

void WriteMp3(const std::filesystem::path& output, TSourceTags& tags) {
  // Returns before the file is opened, so an output with nothing to add is not rewritten.
  if (tags.Fields.isEmpty() && tags.Pictures.empty()) return;
  // Every text frame made here is UTF-8, whatever its characters.
  static std::once_flag utf8;
  // The frame factory is one object for the whole process, so this is done once, even when several
  // conversions write tags at the same time.
  std::call_once(
      utf8, [] { TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(String::UTF8); });

  // ID3v2 keeps number and total in one text frame, so they are joined before the fields are set.
  JoinNumberAndTotal(tags.Fields, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"});
  JoinNumberAndTotal(tags.Fields, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"});

  TagLib::MPEG::File file(output.c_str(), false);
  if (!file.isValid()) {
    tags.Problems.push_back("the output could not be opened for tagging");
    return;
  }
  // True creates the tag when the output has none, so the pointer can be used without a check.
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  // What comes back are the fields that could not be stored; each is reported by name and the
  // others are kept.
  const PropertyMap rejected = tag->setProperties(tags.Fields);
  for (const auto& [key, values] : rejected)
    tags.Problems.push_back("the field \"" + key.to8Bit(true) + "\" has no ID3v2 frame");
  for (const TPicture& picture : tags.Pictures) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setTextEncoding(String::UTF8);
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.Type));
    frame->setMimeType(picture.Mime);
    frame->setDescription(picture.Description);
    frame->setPicture(picture.Data);
    // The tag owns the frame from here on, so it is not deleted in this function.
    tag->addFrame(frame);
  }
  // The ID3v1 block at the end stays as it was written.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                 TagLib::File::DoNotDuplicate))
    tags.Problems.push_back("the output's tag could not be written");
}

void WriteFlac(const std::filesystem::path& output, TSourceTags& tags) {
  // Split first, so that the comparison with the encoder's fields below sees the final names and
  // values.
  SplitNumberAndTotal(tags.Fields, "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS");
  SplitNumberAndTotal(tags.Fields, "DISCNUMBER", "DISCTOTAL", "TOTALDISCS");

  TagLib::FLAC::File file(output.c_str(), false);
  if (!file.isValid()) {
    tags.Problems.push_back("the output could not be opened for tagging");
    return;
  }
  TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
  // The encoder's own fields (the eleven of its command line) stay, except
  // where the source held several values: one argument carried them joined,
  // or only the first, and each becomes a comment of its own.
  const TagLib::Ogg::FieldListMap present = comment->fieldListMap();
  // Set by every step that alters the comment or the pictures; it decides whether the file is
  // saved at all.
  bool changed = false;
  // Works on the names the encoder wrote, copied before any change, so fields added in this
  // function do not count as the encoder's. A single value or a name the encoder did not write
  // changes nothing. For two artists the one joined ARTIST comment is removed and two are added;
  // the last argument false makes addField append instead of replacing the value before it.
  const auto replaceJoined = [&](const String& name, const StringList& values) {
    if (values.size() < 2 || !present.contains(name)) return;
    comment->removeFields(name);
    for (const String& value : values) comment->addField(name, value, false);
    changed = true;
  };
  // The encoder stores the source's date under Year.
  if (tags.Fields.contains("DATE")) replaceJoined("YEAR", tags.Fields["DATE"]);
  for (const auto& [key, values] : tags.Fields) {
    // A field the encoder wrote is not added again; at most its joined value is broken up.
    if (present.contains(key.upper())) {
      replaceJoined(key.upper(), values);
      continue;
    }
    // Vorbis comment names allow only part of the ASCII characters. A field with another name is
    // reported and the loop goes on with the next.
    if (!TagLib::Ogg::XiphComment::checkKey(key)) {
      tags.Problems.push_back("the field \"" + key.to8Bit(true) + "\" has no Vorbis comment name");
      continue;
    }
    for (const String& value : values) comment->addField(key, value, false);
    changed = true;
  }
  for (const TPicture& picture : tags.Pictures) {
    // The file takes ownership of the block.
    file.addPicture(PictureBlock(picture));
    changed = true;
  }
  // Nothing to add: the encoder's file stays untouched.
  if (changed && !file.save()) tags.Problems.push_back("the output's tags could not be written");
}

// Every value of every field as a comment of its own, after the encoder's
// own comments (its ENCODER field); a field the encoder set is replaced.
bool WriteXiph(TagLib::Ogg::XiphComment* comment, TSourceTags& tags) {
  // Returning false tells the caller not to save. Fields that are refused further down are only
  // reported, and the result is still true.
  if (!comment) {
    tags.Problems.push_back("the output has no Vorbis comment");
    return false;
  }
  SplitNumberAndTotal(tags.Fields, "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS");
  SplitNumberAndTotal(tags.Fields, "DISCNUMBER", "DISCTOTAL", "TOTALDISCS");
  for (const auto& [key, values] : tags.Fields) {
    if (!TagLib::Ogg::XiphComment::checkKey(key)) {
      tags.Problems.push_back("the field \"" + key.to8Bit(true) + "\" has no Vorbis comment name");
      continue;
    }
    // Removed once before the loop over the values, so that all of them stay and only what the
    // encoder wrote goes.
    comment->removeFields(key.upper());
    for (const String& value : values) comment->addField(key.upper(), value, false);
  }
  for (const TPicture& picture : tags.Pictures) comment->addPicture(PictureBlock(picture));
  return true;
}

// MP4 stores a format code in place of a MIME type. The type is compared in capitals, so
// "image/PNG" matches too, and a type without a code, such as image/webp, is stored as Unknown.
TagLib::MP4::CoverArt::Format CoverFormat(const TPicture& picture) {
  const String mime =
      (picture.Mime.isEmpty() ? String(MimeFromBytes(picture.Data)) : picture.Mime).upper();
  if (mime == "IMAGE/PNG") return TagLib::MP4::CoverArt::PNG;
  if (mime == "IMAGE/GIF") return TagLib::MP4::CoverArt::GIF;
  if (mime == "IMAGE/BMP") return TagLib::MP4::CoverArt::BMP;
  if (mime == "IMAGE/JPEG" || mime == "IMAGE/JPG") return TagLib::MP4::CoverArt::JPEG;
  return TagLib::MP4::CoverArt::Unknown;
}

// MP4 atoms; every picture joins the one covr item, which keeps no type or
// description.
bool WriteMp4(TagLib::MP4::Tag* tag, TSourceTags& tags) {
  if (!tag) {
    tags.Problems.push_back("the output could not be opened for tagging");
    return false;
  }
  // MP4 holds number and total together in one item, so a separate total is joined to its number
  // first.
  JoinNumberAndTotal(tags.Fields, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"});
  JoinNumberAndTotal(tags.Fields, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"});
  const PropertyMap rejected = tag->setProperties(tags.Fields);
  for (const auto& [key, values] : rejected)
    tags.Problems.push_back("the field \"" + key.to8Bit(true) + "\" has no MP4 atom");
  if (!tags.Pictures.empty()) {
    TagLib::MP4::CoverArtList covers;
    for (const TPicture& picture : tags.Pictures)
      covers.append(TagLib::MP4::CoverArt(CoverFormat(picture), picture.Data));
    // Set once with the whole list: setting the item for each picture would leave only the last
    // one.
    tag->setItem("covr", TagLib::MP4::Item(covers));
  }
  return true;
}

// APEv2 "Cover Art (Front)" and its kin, by picture type: the description,
// a zero byte, the image. One item per type.
const char* ApePictureKey(int type) {
  static const char* const kKeys[] = {"Cover Art (Other)",
                                      "Cover Art (Icon)",
                                      "Cover Art (Other Icon)",
                                      "Cover Art (Front)",
                                      "Cover Art (Back)",
                                      "Cover Art (Leaflet)",
                                      "Cover Art (Media)",
                                      "Cover Art (Lead Artist)",
                                      "Cover Art (Artist)",
                                      "Cover Art (Conductor)",
                                      "Cover Art (Band)",
                                      "Cover Art (Composer)",
                                      "Cover Art (Lyricist)",
                                      "Cover Art (Recording Location)",
                                      "Cover Art (During Recording)",
                                      "Cover Art (During Performance)",
                                      "Cover Art (Video Capture)",
                                      "Cover Art (Fish)",
                                      "Cover Art (Illustration)",
                                      "Cover Art (Band Logotype)",
                                      "Cover Art (Publisher Logotype)"};
  // Any type outside the table gets the key for "Other".
  return kKeys[type >= 0 && type <= kLastPictureType ? type : 0];
}

bool WriteApe(TagLib::APE::Tag* tag, TSourceTags& tags) {
  if (!tag) {
    tags.Problems.push_back("the output could not be opened for tagging");
    return false;
  }
  JoinNumberAndTotal(tags.Fields, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"});
  JoinNumberAndTotal(tags.Fields, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"});
  const PropertyMap rejected = tag->setProperties(tags.Fields);
  for (const auto& [key, values] : rejected)
    tags.Problems.push_back("the field \"" + key.to8Bit(true) + "\" has no APEv2 item");
  for (const TPicture& picture : tags.Pictures) {
    const String key = ApePictureKey(picture.Type);
    // TagLib keeps its APE items under upper-cased keys, so the lookup needs capitals, while the
    // item itself keeps the mixed-case key. Without this check a second front cover would replace
    // the first.
    if (tag->itemListMap().contains(key.upper())) {
      tags.Problems.push_back("a second picture of one type (" + key.to8Bit() + ")");
      continue;
    }
    // The same layout that PicturesFromApe reads: UTF-8 description, zero byte, image. An empty
    // description leaves the zero byte in front.
    ByteVector value = picture.Description.data(String::UTF8);
    value.append('\0');
    value.append(picture.Data);
    TagLib::APE::Item item;
    item.setKey(key);
    item.setType(TagLib::APE::Item::Binary);
    item.setBinaryData(value);
    tag->setItem(key, item);
  }
  return true;
}

// The source's fields with the basic ones it lacks added.
void MergeBasicFields(PropertyMap& fields, const TFields& basic) {
  // The source's own fields win: a basic value only fills a gap, and a DATE is not added beside a
  // YEAR. After a basic-only call or a failed read the map is empty, so the basic fields are then
  // all there is.
  for (const auto& [key, value] : basic) {
    if (value.empty()) continue;
    const String name(key, String::UTF8);
    // The basic copy names the date Year; full reads name it DATE.
    if (fields.contains(name) || (name == "DATE" && fields.contains("YEAR"))) continue;
    fields.insert(name, StringList(String(value, String::UTF8)));
  }
}

}  // namespace

// Writes the tags of an Ogg, MP4 or APE output in one pass: the source's fields when Full is set,
// the basic fields it lacks, the pictures and the gain values. The result is the text of what was
// left out.
std::string WriteContainerTags(const std::string& SourceFile, const std::string& OutputFile,
                               TTarget Target, const TFields& BasicFields, bool Full,
                               bool KeepLoudness, const TGainTags& Gain) {
  try {
    TSourceTags tags;
    if (Full) {
      // A source that cannot be read is no reason to stop: the problem is noted and the basic
      // fields and gain are still written.
      std::optional<TSourceTags> read = ReadSource(SourceFile, KeepLoudness);
      if (read)
        tags = std::move(*read);
      else
        tags.Problems.push_back("the source's tags could not be read");
    }
    MergeBasicFields(tags.Fields, BasicFields);
    // With nothing to write the output is not even opened, but a problem from reading the source
    // is still returned.
    if (tags.Fields.isEmpty() && tags.Pictures.empty() && Gain.Empty())
      return Describe(tags.Problems);

    const std::filesystem::path output = PathFromUtf8(OutputFile);
    // Saves only when the writer succeeded, so a failure that is already reported does not get a
    // second message.
    const auto save = [&](TagLib::File& file, bool written) {
      if (written && !file.save())
        tags.Problems.push_back("the output's tags could not be written");
    };
    const auto opened = [&](const TagLib::File& file) {
      if (file.isValid()) return true;
      tags.Problems.push_back("the output could not be opened for tagging");
      return false;
    };
    switch (Target) {
      case TTarget::Ogg: {
        // Opus or Vorbis, by the stream's first bytes.
        // Opus gets its own loudness fields (R128).
        const auto written = [&](TagLib::Ogg::XiphComment* comment, bool opus) {
          // The gain step comes after the fields, and only once WriteXiph has made sure that
          // comment is not null.
          if (!WriteXiph(comment, tags)) return false;
          gaintags::ApplyToXiph(*comment, Gain, !KeepLoudness, opus);
          return true;
        };
        // Opus is tried first without a report, since a Vorbis file fails here as a matter of
        // course. Only when Vorbis fails as well does opened() note a problem.
        TagLib::Ogg::Opus::File opus(output.c_str(), false);
        if (opus.isValid()) {
          save(opus, written(opus.tag(), true));
          break;
        }
        TagLib::Ogg::Vorbis::File vorbis(output.c_str(), false);
        if (opened(vorbis)) save(vorbis, written(vorbis.tag(), false));
        break;
      }
      case TTarget::Mp4: {
        TagLib::MP4::File file(output.c_str(), false);
        // The order of the conditions matters: the tag is fetched from a valid file only, and
        // WriteMp4 checks it for null before the gain step dereferences it.
        if (opened(file) && WriteMp4(file.tag(), tags)) {
          gaintags::ApplyToMp4(*file.tag(), Gain, !KeepLoudness);
          save(file, true);
        }
        break;
      }
      case TTarget::Ape: {
        TagLib::WavPack::File file(output.c_str(), false);
        // True creates the APE tag if there is none, so the later call without an argument finds
        // the same tag.
        if (opened(file) && WriteApe(file.APETag(true), tags)) {
          gaintags::ApplyToApe(*file.APETag(), Gain, !KeepLoudness);
          save(file, true);
        }
        break;
      }
      default:
        // Targets without a case here, MP3 among them, get a message and the file is not touched.
        tags.Problems.push_back("no container tags for this output");
        break;
    }
    return Describe(tags.Problems);
  } catch (const std::exception& e) {
    // The problems gathered up to the exception are not part of this text, as they went with the
    // try block.
    return std::string("tags left out: ") + e.what();
  } catch (...) {
    return "tags left out";
  }
}

// Copies the source's full tags into an MP3 or FLAC output; every target other than Mp3 is written
// as FLAC, so callers must pass only these two.
std::string AddFullTags(const std::string& SourceFile, const std::string& OutputFile,
                        TTarget Target, bool keepLoudness) {
  try {
    std::optional<TSourceTags> tags = ReadSource(SourceFile, keepLoudness);
    // There are no basic fields to fall back on here, so a failed read ends the work with the
    // output unchanged.
    if (!tags) return "the source's tags could not be read";
    const std::filesystem::path output = PathFromUtf8(OutputFile);
    if (Target == TTarget::Mp3)
      WriteMp3(output, *tags);
    else
      WriteFlac(output, *tags);
    return Describe(tags->Problems);
  } catch (const std::exception& e) {
    return std::string("tags left out: ") + e.what();
  } catch (...) {
    return "tags left out";
  }
}

}  // namespace tonmeld::fulltags
