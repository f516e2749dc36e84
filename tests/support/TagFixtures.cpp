#include "tests/support/TagFixtures.h"

#include <cstdint>
#include <stdexcept>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;

void PutLe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutBe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void SetLe(std::string& bytes, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void SetBe(std::string& bytes, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xFF);
}
std::uint64_t GetBe(const std::string& bytes, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::string Syncsafe(std::uint32_t v) {
  std::string out;
  for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((v >> shift) & 0x7F);
  return out;
}

// UTF-16LE of ASCII text, with its ending zero character.
std::string Utf16Z(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += {c, '\0'};
  return out + std::string(2, '\0');
}

// "AAAA", "AAAB", ...: a distinct four-letter chunk identifier per number.
std::string FourLetters(std::size_t n) {
  std::string id(4, 'A');
  for (int i = 3; i >= 0; --i, n /= 26) id[i] = static_cast<char>('A' + n % 26);
  return id;
}

void CopyFixture(Kind kind, const fs::path& file) {
  fs::copy_file(Fixture(kind), file, fs::copy_options::overwrite_existing);
}

// mutagen fills a copy of a fixture: Ogg streams get Vorbis comments, MP4
// files freeform items.
void Mutagen(Kind kind, const fs::path& file, std::size_t entries) {
  CopyFixture(kind, file);
  static const char* const kScript = R"(
import sys, mutagen
path, entries = sys.argv[1], int(sys.argv[2])
if path.endswith('.m4a'):
    from mutagen.mp4 import MP4, MP4FreeForm
    f = MP4(path)
    for i in range(entries): f['----:org.tonmeld:K%d' % i] = [MP4FreeForm(b'v')]
else:
    f = mutagen.File(path)
    f.tags.clear()
    for i in range(entries): f.tags.append(('K%d' % i, 'v'))
f.save()
)";
  const ProcessResult r =
      RunProgram({"/usr/bin/python3", "-c", kScript, PathToUtf8(file), std::to_string(entries)});
  if (!r.Ok()) throw std::runtime_error("mutagen: " + r.err + r.startError);
}

void WithId3v2InFront(Kind kind, const fs::path& file, std::size_t frames) {
  WriteFile(file, Id3v2TagOfFrames(frames) + ReadFile(Fixture(kind)));
}

// An APEv2 tag (items, then a footer) after the audio.
void WavPackWithApeTag(const fs::path& file, std::size_t items) {
  std::string tag;
  for (std::size_t i = 0; i < items; ++i) {
    PutLe(tag, 1, 4);  // the value's size
    PutLe(tag, 0, 4);  // flags: text
    tag += "Key" + std::to_string(i) + '\0' + "v";
  }
  std::string footer = "APETAGEX";
  PutLe(footer, 2000, 4);
  PutLe(footer, tag.size() + 32, 4);  // items and footer
  PutLe(footer, items, 4);
  PutLe(footer, 0, 4);  // a footer, no header
  footer += std::string(8, '\0');
  WriteFile(file, ReadFile(Fixture(Kind::WavPack)) + tag + footer);
}

// An extended content description object of text attributes.
void WmaWithAttributes(const fs::path& file, std::size_t attributes) {
  std::string body;
  PutLe(body, attributes, 2);
  for (std::size_t i = 0; i < attributes; ++i) {
    const std::string name = Utf16Z("K" + std::to_string(i)), value = Utf16Z("v");
    PutLe(body, name.size(), 2);
    body += name;
    PutLe(body, 0, 2);  // text
    PutLe(body, value.size(), 2);
    body += value;
  }
  InsertAsfHeaderObject(Fixture(Kind::Wma), file, "D2D0A440-E307-11D2-97F0-00A0C95EA850",
                        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                        AsfPlace::Last);
}

// A LIST INFO chunk after the audio, its entries of distinct identifiers.
void WavWithInfo(const fs::path& file, std::size_t entries) {
  std::string list = "INFO";
  for (std::size_t i = 0; i < entries; ++i) {
    list += FourLetters(i);
    PutLe(list, 2, 4);
    list += std::string("v\0", 2);
  }
  std::string wav = ReadFile(Fixture(Kind::Wav16));
  if (wav.size() % 2) wav += '\0';
  wav += "LIST";
  PutLe(wav, list.size(), 4);
  wav += list;
  SetLe(wav, 4, wav.size() - 8, 4);
  WriteFile(file, wav);
}

// An "ID3 " chunk after the sound data.
void AiffWithId3(const fs::path& file, std::size_t frames) {
  const std::string tag = Id3v2TagOfFrames(frames);
  std::string aiff = ReadFile(Fixture(Kind::Aiff16));
  if (aiff.size() % 2) aiff += '\0';
  aiff += "ID3 ";
  PutBe(aiff, tag.size(), 4);
  aiff += tag;
  if (tag.size() % 2) aiff += '\0';
  SetBe(aiff, 4, aiff.size() - 8, 4);
  WriteFile(file, aiff);
}

// An information chunk right after the description chunk.
void CafWithInfo(const fs::path& file, std::size_t entries) {
  std::string caf = ReadFile(Fixture(Kind::Caf));
  if (caf.compare(0, 4, "caff") != 0 || caf.compare(8, 4, "desc") != 0)
    throw std::runtime_error("unexpected CAF fixture");
  const std::size_t after = 8 + 12 + GetBe(caf, 12, 8);
  std::string info;
  PutBe(info, entries, 4);
  for (std::size_t i = 0; i < entries; ++i) info += "K" + std::to_string(i) + '\0' + "v" + '\0';
  std::string chunk = "info";
  PutBe(chunk, info.size(), 8);
  caf.insert(after, chunk + info);
  WriteFile(file, caf);
}

// An ID3v2 tag at the end, where the DSD chunk's metadata pointer points.
void DsfWithId3(const fs::path& file, std::size_t frames) {
  std::string dsf = ReadFile(Fixture(Kind::Dsf));
  const std::size_t at = dsf.size();
  dsf += Id3v2TagOfFrames(frames);
  SetLe(dsf, 12, dsf.size(), 8);
  SetLe(dsf, 20, at, 8);
  WriteFile(file, dsf);
}

}  // namespace

std::string Id3v2TagOfFrames(std::size_t frames) {
  std::string body;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::string text = std::string(1, '\3') + "F" + std::to_string(i) + '\0' + "v";
    body +=
        "TXXX" + Syncsafe(static_cast<std::uint32_t>(text.size())) + std::string(2, '\0') + text;
  }
  return std::string("ID3\4\0\0", 6) + Syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

void WriteFlacWithComments(const fs::path& file, const std::vector<std::string>& comments) {
  const std::string flac = ReadFile(Fixture(Kind::Flac16));
  std::string out = "fLaC";
  std::size_t at = 4;
  bool last = false;
  while (!last && at + 4 <= flac.size()) {
    const int type = static_cast<unsigned char>(flac[at]) & 0x7F;
    last = (static_cast<unsigned char>(flac[at]) & 0x80) != 0;
    const std::size_t length = GetBe(flac, at + 1, 3);
    if (type != 1 && type != 4) {
      out += static_cast<char>(type);
      out += flac.substr(at + 1, 3 + length);
    }
    at += 4 + length;
  }
  std::string block;
  PutLe(block, 7, 4);
  block += "tonmeld";
  PutLe(block, comments.size(), 4);
  for (const std::string& comment : comments) {
    PutLe(block, comment.size(), 4);
    block += comment;
  }
  if (block.size() >= (1u << 24)) throw std::invalid_argument("comment block too large");
  out += static_cast<char>(0x80 | 4);
  PutBe(out, block.size(), 3);
  WriteFile(file, out + block + flac.substr(at));
}

const std::vector<TagStructure>& TagStructures() {
  static const std::vector<TagStructure> structures = {
      {"ID3v2 frames in an MP3 file", "mp3", 1u << 24,
       [](const fs::path& f, std::size_t n) { WithId3v2InFront(Kind::Mp3Cbr, f, n); }},
      {"ID3v2 frames in front of a FLAC file", "flac", 1u << 24,
       [](const fs::path& f, std::size_t n) { WithId3v2InFront(Kind::Flac16, f, n); }},
      {"Vorbis comments in a FLAC file", "flac", 1u << 20,
       [](const fs::path& f, std::size_t n) {
         std::vector<std::string> comments;
         for (std::size_t i = 0; i < n; ++i) comments.push_back("K" + std::to_string(i) + "=v");
         WriteFlacWithComments(f, comments);
       }},
      {"Vorbis comments in an Ogg Vorbis file", "ogg", 1u << 24,
       [](const fs::path& f, std::size_t n) { Mutagen(Kind::Vorbis, f, n); }},
      {"Vorbis comments in an Opus file", "opus", 1u << 24,
       [](const fs::path& f, std::size_t n) { Mutagen(Kind::Opus, f, n); }},
      {"metadata items in an M4A file", "m4a", 1u << 24,
       [](const fs::path& f, std::size_t n) { Mutagen(Kind::AacM4a, f, n); }},
      {"APEv2 items in a WavPack file", "wv", 65536, WavPackWithApeTag},
      {"attributes in a WMA file", "wma", 65535, WmaWithAttributes},
      {"INFO entries in a WAV file", "wav", 1u << 24, WavWithInfo},
      {"ID3v2 frames in an AIFF file", "aiff", 1u << 24, AiffWithId3},
      {"information entries in a CAF file", "caf", 1u << 24, CafWithInfo},
      {"ID3v2 frames in a DSF file", "dsf", 1u << 24, DsfWithId3},
  };
  return structures;
}

}  // namespace tonmeld::test
