/*
 * Reads and rewrites the two kinds of ID3 tag in MP3 files. The parsers work on bytes in memory;
 * the file functions open the input, read it at absolute offsets and pass what they find to those
 * parsers. Both writers take one path: they work out which range of the old file to keep, and
 * RewriteFile copies it between a new head and a new tail into a replacement. Reading tells a file
 * without a tag (true, empty result) from a failure (false), and the writers give up on a failure
 * before they start the replacement.
 */
#include "tags/Id3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/AtomicFile.h"

namespace tonmeld::id3 {
namespace {

namespace fs = std::filesystem;

// The standard list with the Winamp extensions, as most readers spell it.
constexpr std::string_view kGenres[kLastGenre + 1] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "SynthPop",
};

// Spellings other public lists use for the same numbers.
constexpr struct {
  // Looked up after kGenres and only from name to number, so an alias is not given back:
  // "Psychedelic" becomes 67, and GenreName(67) answers "Psychadelic".
  std::string_view name;
  std::uint8_t number;
} kGenreAliases[] = {
    {"Alt. Rock", 40},   {"Psychedelic", 67}, {"Show Tunes", 69}, {"Bebop", 85},
    {"A Cappella", 123}, {"Dancehall", 125},  {"J-Pop", 146},
};

// A text field of an ID3v1 block: up to its first zero byte.
std::string FieldText(std::span<const std::uint8_t> field) {
  // A field filled to its last byte has no zero; the search then ends at the field's end and the
  // whole width is text.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return Latin1ToUtf8(
      std::string_view(reinterpret_cast<const char*>(field.data()), end - field.begin()));
}

// The cut is made after the conversion, so it counts ISO-8859-1 bytes: a text of 34 keeps its
// first 30. No padding is written, so the block must already be zeroed.
void PutField(std::uint8_t* out, std::size_t width, std::string_view utf8) {
  const std::string latin1 = Utf8ToLatin1(utf8);
  std::memcpy(out, latin1.data(), std::min(width, latin1.size()));
}

// For at most four bytes; a fifth would push the first out of the 32 bits.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t v = 0;
  for (const std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

bool IsSyncsafe(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

// Seven bits from each byte: 00 00 02 01 is 2 * 128 + 1 = 257, where BigEndian gives 513. The mask
// drops top bits silently, so callers test IsSyncsafe first.
std::uint32_t Syncsafe(std::span<const std::uint8_t> bytes) {
  std::uint32_t v = 0;
  for (const std::uint8_t b : bytes) v = (v << 7) | (b & 0x7F);
  return v;
}

bool IsFrameIdChar(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The frames of a tag body (after the header, unsynchronisation undone where
// it covers the whole tag).
Id3v2Frames WalkFrames(const Id3v2Header& header, std::span<const std::uint8_t> body) {
  Id3v2Frames result;
  std::size_t pos = 0;
  // A size field of 6 means 10 bytes to skip in 2.3, but 6 in 2.4, where the field counts itself.
  // The sum has 64 bits so that a huge size cannot wrap round and pass the range check.
  if (header.flags & kId3v2ExtendedHeader) {
    if (body.size() < 4) return {{}, true};
    std::uint64_t extended;
    if (header.major == 3) {
      extended = std::uint64_t{BigEndian(body.first(4))} + 4;  // the size leaves itself out
    } else {
      if (!IsSyncsafe(body.first(4))) return {{}, true};
      extended = Syncsafe(body.first(4));
    }
    // Keeps pos within the body: the unsigned subtractions in the loop rely on it.
    if (extended < 6 || extended > body.size()) return {{}, true};
    pos = static_cast<std::size_t>(extended);
  }

  // 2.2 has three bytes of id and three of size; later versions have four of each and two of
  // flags.
  const std::size_t idLength = header.major == 2 ? 3 : 4;
  const std::size_t frameHeader = header.major == 2 ? 6 : 10;
  while (pos < body.size()) {
    // Must come before the id test: zero is no id character, so padding would count as damage.
    if (body[pos] == 0) break;  // padding
    // The length is tested first, which keeps the reads of id, size and flags inside the body.
    if (body.size() - pos < frameHeader ||
        !std::all_of(body.begin() + pos, body.begin() + pos + idLength, IsFrameIdChar)) {
      result.damaged = true;
      break;
    }
    Id3v2Frame frame;
    frame.id.assign(reinterpret_cast<const char*>(body.data() + pos), idLength);
    const auto sizeBytes = body.subspan(pos + idLength, header.major == 2 ? 3 : 4);
    // Some writers put plain sizes into 2.4 tags; a byte with its top bit
    // set cannot be syncsafe.
    frame.size =
        header.major == 4 && IsSyncsafe(sizeBytes) ? Syncsafe(sizeBytes) : BigEndian(sizeBytes);
    if (header.major > 2)
      frame.flags = static_cast<std::uint16_t>(BigEndian(body.subspan(pos + 8, 2)));
    // Compared by subtraction, which cannot wrap because the frame header is known to fit. A frame
    // that overruns the body is not listed; those before it stay in the result.
    if (frame.size > body.size() - pos - frameHeader) {
      result.damaged = true;
      break;
    }
    // Moves on by at least the frame header, so the walk ends even over frames of size 0.
    pos += frameHeader + frame.size;
    result.frames.push_back(std::move(frame));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Files

class FileDescriptor {
 public:
  // Takes ownership of the descriptor; -1 stands for none.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, the second time perhaps hitting a file opened since.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Closes it, reporting whether that went well.
  bool Close() {
    // Forgotten before it is closed, so the destructor does not close it again even when this
    // close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// An open regular file and what fstat said about it.
struct InputFile {
  FileDescriptor fd;
  struct stat info {};
  // The size at opening. If the file shrinks afterwards, ReadAt fails instead of giving short
  // data.
  std::uint64_t Size() const { return static_cast<std::uint64_t>(info.st_size); }
};

bool OpenInput(const fs::path& file, InputFile& in) {
  int fd;
  do fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Handed over before the checks, so that it is closed with `in` when they fail.
  in.fd.Reset(fd);
  return ::fstat(fd, &in.info) == 0 && S_ISREG(in.info.st_mode);
}

// pread may give fewer bytes than asked for, so this repeats until `out` is full; true means all
// of it was read. The descriptor's own position is neither used nor moved, so reads can come in
// any order.
bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file is shorter than it said
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces `file` by head + its bytes [from, to) + tail, as a whole (a
// failure at any point leaves it as it was). It keeps its permission bits.
bool RewriteFile(const fs::path& file, const InputFile& in, std::span<const std::uint8_t> head,
                 std::uint64_t from, std::uint64_t to, std::span<const std::uint8_t> tail) {
  // An empty range is allowed: a file of nothing but tags keeps no bytes.
  if (from > to || to > in.Size()) return false;
  AtomicFile out(file, ".tags-");
  out.Write(head.data(), head.size());
  std::vector<std::uint8_t> buffer(1 << 16);
  // Goes in pieces of up to 65536 bytes: a range of 100000 takes one full piece and one of 34464.
  for (std::uint64_t at = from; out.Ok() && at < to;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
    // Leaves without Commit, so a partial copy does not take the file's place.
    if (!ReadAt(in.fd.Get(), at, buffer.data(), n)) return false;
    out.Write(buffer.data(), n);
    at += n;
  }
  out.Write(tail.data(), tail.size());
  // st_mode also holds the file type; the mask leaves the permission, setuid, setgid and sticky
  // bits.
  out.SetPermissions(static_cast<fs::perms>(in.info.st_mode & 07777));
  return out.Commit();
}

bool ReadLastBlock(const InputFile& in, std::optional<Id3v1Tag>& tag) {
  tag.reset();
  // A file too short for a block simply has no tag; false is kept for failed reads.
  if (in.Size() < kId3v1Size) return true;
  std::array<std::uint8_t, kId3v1Size> block;
  if (!ReadAt(in.fd.Get(), in.Size() - kId3v1Size, block.data(), block.size())) return false;
  tag = ParseId3v1(block);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// ID3v1

std::string_view GenreName(int number) {
  return number >= 0 && number <= kLastGenre ? kGenres[number] : std::string_view();
}

std::uint8_t GenreFromName(std::string_view name) {
  for (int i = 0; i <= kLastGenre; ++i)
    if (SameText(name, kGenres[i])) return static_cast<std::uint8_t>(i);
  for (const auto& alias : kGenreAliases)
    if (SameText(name, alias.name)) return alias.number;
  return kNoGenre;
}

std::optional<Id3v1Tag> ParseId3v1(std::span<const std::uint8_t> block) {
  if (block.size() != kId3v1Size || std::memcmp(block.data(), "TAG", 3) != 0) return std::nullopt;
  Id3v1Tag tag;
  // The layout adds up to 128 bytes: 3 for "TAG", three texts of 30, 4 for the year, 30 for the
  // comment and 1 for the genre.
  tag.title = FieldText(block.subspan(3, 30));
  tag.artist = FieldText(block.subspan(33, 30));
  tag.album = FieldText(block.subspan(63, 30));
  tag.year = FieldText(block.subspan(93, 4));
  tag.comment = FieldText(block.subspan(97, 30));
  // ID3v1.1: a zero as the comment's 29th byte makes the next one the track.
  tag.track = block[125] == 0 ? block[126] : 0;
  tag.genre = block[127];
  return tag;
}

std::array<std::uint8_t, kId3v1Size> RenderId3v1(const Id3v1Tag& tag) {
  // Zeroed first, because the copies below write only the text; the zeros left over end it for
  // FieldText.
  std::array<std::uint8_t, kId3v1Size> block{};
  std::memcpy(block.data(), "TAG", 3);
  PutField(block.data() + 3, 30, tag.title);
  PutField(block.data() + 33, 30, tag.artist);
  PutField(block.data() + 63, 30, tag.album);
  PutField(block.data() + 93, 4, tag.year);
  const std::string comment = Utf8ToLatin1(tag.comment);
  // Up to 28 bytes leave offset 125 at zero, which ParseId3v1 needs to see before it takes offset
  // 126 as the track. With 29 bytes, offset 125 holds text and the copy of 30 includes the
  // string's closing zero, so the track reads back as 0.
  if (comment.size() <= 28) {
    std::memcpy(block.data() + 97, comment.data(), comment.size());
    block[126] = tag.track;
  } else {
    // The comment takes the track's bytes: an ID3v1.0 block.
    std::memcpy(block.data() + 97, comment.data(), 30);
  }
  block[127] = tag.genre;
  return block;
}

// ---------------------------------------------------------------------------
// ID3v2

std::optional<Id3v2Header> ParseId3v2Header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kId3v2HeaderSize || std::memcmp(bytes.data(), "ID3", 3) != 0)
    return std::nullopt;
  Id3v2Header header;
  header.major = bytes[3];
  header.revision = bytes[4];
  header.flags = bytes[5];
  if (header.major < 2 || header.major > 4 || header.revision == 0xFF) return std::nullopt;
  const auto size = bytes.subspan(6, 4);
  if (!IsSyncsafe(size)) return std::nullopt;
  header.bodySize = Syncsafe(size);
  return header;
}

std::vector<std::uint8_t> RemoveUnsynchronisation(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  // The zero is skipped without being looked at again, so FF 00 00 becomes FF 00. An FF at the
  // very end stays as it is.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

Id3v2Frames ParseId3v2Frames(std::span<const std::uint8_t> tag) {
  const auto header = ParseId3v2Header(tag);
  if (!header) return {{}, true};
  std::span<const std::uint8_t> body = tag.subspan(kId3v2HeaderSize);
  // A tag cut short is still walked as far as it goes and marked damaged at the end. For a whole
  // one, the body is trimmed to its stated size, which leaves out the footer.
  const bool cut = body.size() < header->bodySize;
  if (!cut) body = body.first(header->bodySize);
  // A compressed 2.2 tag: no scheme was ever defined, so readers skip it.
  if (header->major == 2 && (header->flags & kId3v2ExtendedHeader)) return {{}, cut};

  Id3v2Frames result;
  if (header->major < 4 && (header->flags & kId3v2Unsynchronisation)) {
    // Before 2.4 the scheme covers the whole tag, and frame sizes count the
    // bytes before it was applied. Some writers count the bytes after it;
    // their frames only line up in the raw body.
    result = WalkFrames(*header, RemoveUnsynchronisation(body));
    // The raw reading wins only when it is free of damage; otherwise the first result stays, with
    // the frames found before its walk stopped.
    if (result.damaged) {
      Id3v2Frames raw = WalkFrames(*header, body);
      if (!raw.damaged) result = std::move(raw);
    }
  } else {
    // 2.4 applies the scheme per frame and never to frame headers.
    result = WalkFrames(*header, body);
  }
  if (cut) result.damaged = true;
  return result;
}

// ---------------------------------------------------------------------------
// Files

bool ReadId3v1(const fs::path& file, std::optional<Id3v1Tag>& tag) {
  InputFile in;
  return OpenInput(file, in) && ReadLastBlock(in, tag);
}

bool WriteId3v1(const fs::path& file, const Id3v1Tag& tag) {
  InputFile in;
  std::optional<Id3v1Tag> existing;
  // A failed read must stop here: taken for "no tag", it could put a second block behind an
  // existing one.
  if (!OpenInput(file, in) || !ReadLastBlock(in, existing)) return false;
  // With a block present, a file of 5000 bytes keeps 4872 and ends at 5000 again; without one it
  // grows to 5128.
  const std::uint64_t keep = in.Size() - (existing ? kId3v1Size : 0);
  const auto block = RenderId3v1(tag);
  return RewriteFile(file, in, {}, 0, keep, block);
}

bool ReadId3v2(const fs::path& file, std::vector<std::uint8_t>& tag) {
  tag.clear();
  InputFile in;
  if (!OpenInput(file, in)) return false;
  std::array<std::uint8_t, kId3v2HeaderSize> head;
  if (in.Size() < head.size()) return true;
  if (!ReadAt(in.fd.Get(), 0, head.data(), head.size())) return false;
  const auto header = ParseId3v2Header(head);
  if (!header) return true;
  // Checked before the buffer is sized, so a false size field cannot ask for more memory than the
  // file has bytes.
  if (header->TotalSize() > in.Size()) return false;
  tag.resize(static_cast<std::size_t>(header->TotalSize()));
  if (!ReadAt(in.fd.Get(), 0, tag.data(), tag.size())) {
    tag.clear();
    return false;
  }
  return true;
}

bool ReplaceId3v2(const fs::path& file, std::span<const std::uint8_t> tag) {
  InputFile in;
  if (!OpenInput(file, in)) return false;
  // Some files carry more than one tag in a row; all of them go.
  std::uint64_t skip = 0;
  std::array<std::uint8_t, kId3v2HeaderSize> head;
  // skip never passes the file size, so the subtraction cannot wrap, and each header found moves
  // it on by at least 10 bytes.
  while (in.Size() - skip >= head.size()) {
    if (!ReadAt(in.fd.Get(), skip, head.data(), head.size())) return false;
    const auto header = ParseId3v2Header(head);
    if (!header) break;
    // Where the audio starts is unknown when a tag claims more than is left, so the file is not
    // touched.
    if (header->TotalSize() > in.Size() - skip) return false;
    skip += header->TotalSize();
  }
  // An empty `tag` just strips the old ones. The kept range runs to the end of the file, so an
  // ID3v1 block there stays.
  return RewriteFile(file, in, tag, skip, in.Size(), {});
}

}  // namespace tonmeld::id3
