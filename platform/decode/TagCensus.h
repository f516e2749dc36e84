// What reading a file's tags would cost FFmpeg, counted before it reads them.
//
// FFmpeg keeps a file's tags in a list that it searches whole for every entry
// it adds, and joins the values of a repeated Vorbis comment key by copying
// the value so far. Its work grows with the square of the entries: a few
// megabytes of tiny entries (100,000 ID3v2 frames, 100,000 Vorbis comments)
// take minutes inside the open, before any code of ours runs again, where a
// genuine file of that size opens in milliseconds. The census walks the tag
// structures FFmpeg's demuxers read, by their published layouts and in time
// linear in their bytes, and counts what FFmpeg would add; a file over the
// limits is refused before FFmpeg reads it.
//
// The walk follows FFmpeg's own rules where a structure declares more than
// it holds (it counts what FFmpeg would go on reading), so it never counts
// less than FFmpeg would add. Covered: ID3v2 tags at the start of any file
// and inside WAV, AIFF and DSF files (chapter frames included), FLAC metadata
// blocks, the Vorbis comments of the Ogg streams that begin a file, APEv2
// tags at the end of any file, MP4 metadata atoms, ASF header objects, RIFF
// INFO lists, Wave64 summary lists and CAF information chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tonmeld::audio {

struct TagCensus {
  std::uint64_t entries = 0;      // tag entries, pictures, chapters and streams
  std::uint64_t joinedBytes = 0;  // bytes copied to join repeated Vorbis comment keys

  // Far above any genuine file's tags (a few hundred entries at most); at
  // these FFmpeg's reading still takes well under a tenth of a second.
  static constexpr std::uint64_t kMaxEntries = 4096;
  static constexpr std::uint64_t kMaxJoinedBytes = std::uint64_t{64} << 20;

  bool TooCostly() const { return entries > kMaxEntries || joinedBytes > kMaxJoinedBytes; }
};

// Random access to bytes: a file's, or a buffer's.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies up to n bytes from `at`; fewer only at the end.
  virtual std::size_t ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) = 0;
};

TagCensus CountTags(ByteSource& source);
TagCensus CountTags(std::span<const std::uint8_t> bytes);
// A regular file's tags; anything else, or a file that cannot be read,
// counts nothing (opening it reports why).
TagCensus CountFileTags(const std::string& path);

}  // namespace tonmeld::audio
