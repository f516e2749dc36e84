#include "platform/decode/TagCensus.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "common/Paths.h"

namespace tonmeld::audio {
namespace {

// ---------------------------------------------------------------------------
// Reading

constexpr std::size_t kWindow = 16 * 1024;

// Serves small reads from one window, so that walking many small records
// costs few reads of the source.
class Reader {
 public:
  explicit Reader(ByteSource& source) : source_(source), size_(source.Size()) {}

  std::uint64_t Size() const { return size_; }

  // The n bytes at `at` (n at most a window), or nullptr when the source
  // ends before them.
  const std::uint8_t* At(std::uint64_t at, std::size_t n) {
    if (n > kWindow || at > size_ || size_ - at < n) return nullptr;
    if (at < start_ || at - start_ + n > have_) {
      window_.resize(kWindow);
      start_ = at;
      have_ = source_.ReadAt(at, window_.data(), std::min<std::uint64_t>(kWindow, size_ - at));
      if (have_ < n) return nullptr;
    }
    return window_.data() + (at - start_);
  }

  // The bytes from `at` on, at most n of them.
  std::vector<std::uint8_t> Copy(std::uint64_t at, std::uint64_t n) {
    std::vector<std::uint8_t> bytes;
    if (at >= size_) return bytes;
    bytes.resize(static_cast<std::size_t>(std::min(n, size_ - at)));
    bytes.resize(source_.ReadAt(at, bytes.data(), bytes.size()));
    return bytes;
  }

 private:
  ByteSource& source_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;
  std::size_t have_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
    if (at >= bytes_.size() || n == 0) return 0;
    n = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(at));
    std::memcpy(out, bytes_.data() + at, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file, read with pread where there is one. A file that is no
// regular file (a pipe would block) reads as empty.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::filesystem::path& path) {
#ifdef _WIN32
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    in_.open(path, std::ios::binary);
    if (!ec && in_) size_ = size;
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
#endif
  }
  ~FileSource() override {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) override {
    if (at >= size_ || n == 0) return 0;
#ifdef _WIN32
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(std::max<std::streamsize>(in_.gcount(), 0));
#else
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
#endif
  }

 private:
#ifdef _WIN32
  std::ifstream in_;
#else
  int fd_ = -1;
#endif
  std::uint64_t size_ = 0;
};

std::uint32_t Be24(const std::uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint64_t Be64(const std::uint8_t* p) { return (std::uint64_t{Be32(p)} << 32) | Be32(p + 4); }
std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | (std::uint64_t{Le32(p + 4)} << 32); }
std::uint32_t Syncsafe(const std::uint8_t* p) {
  return ((p[0] & 0x7F) << 21) | ((p[1] & 0x7F) << 14) | ((p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}

bool Is(const std::uint8_t* p, std::string_view magic) {
  return std::memcmp(p, magic.data(), magic.size()) == 0;
}

// ASF object identifiers as stored: the first three fields little-endian.
using Guid = std::array<std::uint8_t, 16>;
constexpr Guid kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kAsfData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kAsfContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kAsfExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kAsfHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kAsfMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                               0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kAsfMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                      0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
// Wave64: its "riff" chunk and its summary list.
constexpr Guid kW64Riff = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr Guid kW64SummaryList = {0xBC, 0x94, 0x5F, 0x92, 0x5A, 0x52, 0xD2, 0x11,
                                  0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool IsGuid(const std::uint8_t* p, const Guid& guid) {
  return std::memcmp(p, guid.data(), guid.size()) == 0;
}

// ---------------------------------------------------------------------------
// The census

class Census {
 public:
  explicit Census(ByteSource& source) : r_(source) {}

  TagCensus Run() {
    // FFmpeg reads the ID3v2 tags that begin any file, one after another,
    // before the container's own header.
    const std::uint64_t start = Id3v2Tags(0, r_.Size());
    Container(start);
    ApeTag();
    return result_;
  }

 private:
  void Add(std::uint64_t n) { result_.entries += n; }
  bool Done() const { return result_.TooCostly(); }

  void Container(std::uint64_t at) {
    const std::uint8_t* p = r_.At(at, 16);
    if (!p) return;
    if (Is(p, "fLaC")) return Flac(at + 4);
    if (Is(p, "OggS")) return Ogg(at);
    if (IsGuid(p, kAsfHeader)) return Asf(at);
    if (IsGuid(p, kW64Riff)) return Wave64(at);
    if ((Is(p, "RIFF") || Is(p, "RF64") || Is(p, "BW64")) && Is(p + 8, "WAVE"))
      return Riff(at + 12, r_.Size());
    if (Is(p, "FORM") && (Is(p + 8, "AIFF") || Is(p + 8, "AIFC"))) return Aiff(at + 12);
    if (Is(p, "caff")) return Caf(at + 8);
    if (Is(p, "DSD ")) {
      if (const std::uint64_t id3 = Le64(p + 20)) Id3v2Tags(id3, r_.Size());
      return;
    }
    for (const std::string_view box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
      if (Is(p + 4, box)) return Mp4(at, r_.Size(), 0, false);
  }

  // -------------------------------------------------------------------------
  // ID3v2

  // The ID3v2 tags that follow one another from `at`; returns where they end.
  std::uint64_t Id3v2Tags(std::uint64_t at, std::uint64_t end) {
    while (!Done()) {
      const std::uint8_t* h = r_.At(at, 10);
      if (!h || !Is(h, "ID3") || h[3] == 0xFF || h[4] == 0xFF ||
          ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        break;
      const int major = h[3];
      const std::uint8_t flags = h[5];
      const std::uint64_t length = Syncsafe(h + 6);
      if (major >= 2 && major <= 4 && !(major == 2 && (flags & 0x40)))
        Id3v2Frames(at + 10, std::min(length, end > at + 10 ? end - at - 10 : 0), major >= 3,
                    major == 4, (flags & 0x40) != 0);
      at += 10 + length + ((flags & 0x10) ? 10 : 0);
    }
    return at;
  }

  // The frames of one tag body, as FFmpeg walks them: raw sizes (its
  // unsynchronisation is undone inside each frame), v2.4 sizes read plain
  // where the syncsafe reading does not land on a frame.
  void Id3v2Frames(std::uint64_t at, std::uint64_t length, bool v34, bool v24, bool extended) {
    auto len = static_cast<std::int64_t>(length);
    if (v34 && extended) {
      const std::uint8_t* p = r_.At(at, 4);
      if (!p) return;
      std::int64_t extra = Syncsafe(p);
      if (v24) extra -= 4;
      if (extra < 0) return;
      at += 4 + extra;
      len -= extra + 4;
    }
    const int header = v34 ? 10 : 6;
    while (len >= header && !Done()) {
      const std::uint8_t* p = r_.At(at, header);
      if (!p) return;
      char id[5] = {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]),
                    v34 ? static_cast<char>(p[3]) : '\0', '\0'};
      std::uint64_t size = v34 ? Be32(p + 4) : Be24(p + 3);
      if (v24 && size > 0x7F) {
        if (size < static_cast<std::uint64_t>(len)) {
          const std::uint32_t syncsafe = Syncsafe(p + 4);
          if (IsFrameIdAt(at + 10 + syncsafe))
            size = syncsafe;
          else if (!IsFrameIdAt(at + 10 + size))
            return;
        } else {
          size = Syncsafe(p + 4);
        }
      }
      if (size > (1u << 28)) return;
      len -= header + static_cast<std::int64_t>(size);
      if (len < 0) return;
      if (size > 0) {
        Add(1);
        if (v34 && std::string_view(id) == "CHAP") ChapterFrames(at + header, size);
      }
      at += header + size;
    }
  }

  // Four bytes that FFmpeg takes for the start of a frame: a frame
  // identifier, or padding.
  bool IsFrameIdAt(std::uint64_t at) {
    const std::uint8_t* p = r_.At(at, 4);
    if (!p) return false;
    if (Be32(p) == 0) return true;
    for (int i = 0; i < 4; ++i)
      if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9'))) return false;
    return true;
  }

  // A chapter frame: an element identifier, 16 bytes of times and offsets,
  // then frames of its own.
  void ChapterFrames(std::uint64_t at, std::uint64_t size) {
    const std::vector<std::uint8_t> body = r_.Copy(at, size);
    const auto zero = std::find(body.begin(), body.end(), std::uint8_t{0});
    if (zero == body.end()) return;
    std::size_t p = static_cast<std::size_t>(zero - body.begin()) + 1 + 16;
    while (p + 10 < body.size() && !Done()) {
      const std::uint64_t frameSize = Be32(body.data() + p + 4);
      p += 10;
      if (frameSize > body.size() - p) return;
      Add(1);
      p += static_cast<std::size_t>(frameSize);
    }
  }

  // -------------------------------------------------------------------------
  // Vorbis comments (FLAC, Ogg)

  void VorbisComment(std::span<const std::uint8_t> b) {
    if (b.size() < 8) return;
    std::size_t p = 0;
    const std::uint32_t vendor = Le32(b.data());
    p += 4;
    if (vendor > b.size() - p - 4) return;
    p += vendor;
    std::uint32_t n = Le32(b.data() + p);
    p += 4;
    // FFmpeg joins a repeated key's values: each value copies all the key
    // held before it.
    std::unordered_map<std::string, std::uint64_t> held;
    while (b.size() - p >= 4 && n > 0 && !Done()) {
      const std::uint32_t s = Le32(b.data() + p);
      p += 4;
      if (s > b.size() - p) break;
      const std::uint8_t* t = b.data() + p;
      p += s;
      --n;
      const auto* eq = static_cast<const std::uint8_t*>(std::memchr(t, '=', s));
      if (!eq || eq == t || eq == t + s - 1) continue;
      Add(1);
      std::string key(reinterpret_cast<const char*>(t), static_cast<std::size_t>(eq - t));
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (key == "METADATA_BLOCK_PICTURE" || key.rfind("CHAPTER", 0) == 0) continue;
      const std::uint64_t value = t + s - eq - 1;
      std::uint64_t& before = held[key];
      if (before > 0) result_.joinedBytes += 2 * before + 1 + value;
      before += (before > 0 ? 1 : 0) + value;
    }
  }

  void Flac(std::uint64_t at) {
    while (!Done()) {
      const std::uint8_t* h = r_.At(at, 4);
      if (!h) return;
      const bool last = (h[0] & 0x80) != 0;
      const int type = h[0] & 0x7F;
      const std::uint32_t length = Be24(h + 1);
      at += 4;
      if (type == 4) {
        const std::vector<std::uint8_t> block = r_.Copy(at, length);
        VorbisComment(block);
      } else if (type == 6) {
        Add(1);  // a picture: a stream of its own
      } else if (type == 5) {
        // A cue sheet: a chapter per track.
        if (const std::uint8_t* tracks = r_.At(at + 395, 1)) Add(*tracks);
      }
      at += length;
      if (last) return;
    }
  }

  // The header packets of the streams that begin the file: the second
  // packet of each holds its comments.
  void Ogg(std::uint64_t at) {
    struct Stream {
      int packets = 0;
      std::vector<std::uint8_t> packet;
      std::array<std::uint8_t, 8> ident{};
    };
    std::unordered_map<std::uint32_t, Stream> streams;
    std::size_t waiting = 0;  // streams whose comment packet has not ended
    while (!Done()) {
      const std::uint8_t* h = r_.At(at, 27);
      if (!h || !Is(h, "OggS")) return;
      const bool first = (h[5] & 0x02) != 0;
      const std::uint32_t serial = Le32(h + 14);
      const int segments = h[26];
      const std::uint8_t* table = r_.At(at + 27, segments);
      if (!table) return;
      const std::vector<std::uint8_t> lacing(table, table + segments);
      std::uint64_t data = at + 27 + segments;
      auto found = streams.find(serial);
      if (first && found == streams.end()) {
        found = streams.emplace(serial, Stream{}).first;
        ++waiting;
        Add(1);  // a stream
      }
      for (const std::uint8_t length : lacing) {
        if (found != streams.end() && found->second.packets < 2) {
          Stream& s = found->second;
          const std::uint8_t* bytes = r_.At(data, length);
          if (!bytes) return;
          s.packet.insert(s.packet.end(), bytes, bytes + length);
          if (length < 255) {
            if (s.packets == 0) {
              std::copy_n(s.packet.begin(), std::min<std::size_t>(8, s.packet.size()),
                          s.ident.begin());
            } else {
              CommentPacket(s.ident, s.packet);
              --waiting;
            }
            s.packet = {};
            ++s.packets;
          }
        }
        data += length;
      }
      at = data;
      if (!first && waiting == 0 && !streams.empty()) return;
    }
  }

  void CommentPacket(const std::array<std::uint8_t, 8>& ident,
                     std::span<const std::uint8_t> packet) {
    std::size_t skip = 0;  // Speex: the comments alone
    if (Is(ident.data(), "\x01vorbis") || Is(ident.data(), "\x80theora")) {
      skip = 7;
    } else if (Is(ident.data(), "OpusHead")) {
      skip = 8;
    } else if (Is(ident.data(),
                  "\x7F"
                  "FLAC")) {
      if (packet.empty() || (packet[0] & 0x7F) != 4) return;
      skip = 4;
    }
    if (packet.size() > skip) VorbisComment(packet.subspan(skip));
  }

  // -------------------------------------------------------------------------
  // APEv2, at the very end of the file, where FFmpeg looks for it. FFmpeg
  // reads as many fields as the footer declares from where the tag is said
  // to begin, and stops at the first that is not one.

  void ApeTag() {
    const std::uint64_t size = r_.Size();
    if (size < 32 || Done()) return;
    const std::uint8_t* f = r_.At(size - 32, 32);
    if (!f || !Is(f, "APETAGEX")) return;
    const std::uint32_t bytes = Le32(f + 12);
    const std::uint32_t fields = Le32(f + 16);
    if (fields > 65536 || bytes > size - 32) return;  // FFmpeg reads no field
    std::uint64_t at = size - bytes;
    for (std::uint32_t i = 0; i < fields && !Done(); ++i) {
      const std::uint8_t* h = r_.At(at, 8);
      if (!h) return;
      const std::uint64_t value = Le32(h);
      at += 8;
      // The key: printable ASCII up to a zero byte.
      std::size_t length = 0;
      for (;; ++length) {
        const std::uint8_t* c = r_.At(at + length, 1);
        if (!c || length == 1023) return;
        if (*c == 0) break;
        if (*c < 0x20 || *c > 0x7E) return;
      }
      Add(1);
      at += length + 1 + value;
    }
  }

  // -------------------------------------------------------------------------
  // MP4: every item of a metadata list, every entry of a user-data atom and
  // every cover (a stream each)

  void Mp4(std::uint64_t at, std::uint64_t end, int depth, bool entries) {
    while (at + 8 <= end && !Done()) {
      const std::uint8_t* h = r_.At(at, 8);
      if (!h) return;
      std::uint64_t size = Be32(h);
      std::uint64_t header = 8;
      char type[5] = {static_cast<char>(h[4]), static_cast<char>(h[5]), static_cast<char>(h[6]),
                      static_cast<char>(h[7]), '\0'};
      if (size == 1) {
        const std::uint8_t* large = r_.At(at + 8, 8);
        if (!large) return;
        size = Be64(large);
        header = 16;
      } else if (size == 0) {
        size = end - at;
      }
      if (size < header || size > end - at) size = end - at;
      const std::string_view name(type);
      if (entries) Add(1);
      if (depth < 8) {
        std::uint64_t inner = at + header;
        if (name == "meta") {
          // A full box (version and flags first) in MP4, a plain one in
          // QuickTime.
          if (const std::uint8_t* v = r_.At(inner, 4); v && Be32(v) == 0) inner += 4;
        }
        if (name == "moov" || name == "trak" || name == "udta" || name == "meta") {
          Mp4(inner, at + size, depth + 1, name == "udta" && !entries);
        } else if (name == "ilst") {
          Mp4(inner, at + size, depth + 1, true);
        } else if (name == "covr") {
          Mp4(inner, at + size, depth + 1, true);
        } else if (name == "keys") {
          if (const std::uint8_t* count = r_.At(inner + 4, 4))
            Add(std::min<std::uint64_t>(Be32(count), (size - header) / 8));
        }
      }
      at += size;
    }
  }

  // -------------------------------------------------------------------------
  // ASF: FFmpeg reads as many records as an object declares, past its end
  // if need be, so the declared counts are what it adds.

  void Asf(std::uint64_t at) {
    at += 30;
    while (!Done()) {
      const std::uint8_t* h = r_.At(at, 24);
      if (!h || IsGuid(h, kAsfData)) return;
      const std::uint64_t size = Le64(h + 16);
      if (size < 24 || size > r_.Size()) return;
      if (IsGuid(h, kAsfHeaderExtension)) {
        at += 24 + 22;  // its objects follow as if they stood alone
        continue;
      }
      if (IsGuid(h, kAsfContentDescription)) {
        Add(5);
      } else if (IsGuid(h, kAsfExtendedContentDescription)) {
        AsfRecords(at + 24, false);
      } else if (IsGuid(h, kAsfMetadata) || IsGuid(h, kAsfMetadataLibrary)) {
        AsfRecords(at + 24, true);
      }
      at += size;
    }
  }

  // The records of a description object: a count, then each record's name
  // and value lengths ahead of them, read on as far as the count says.
  void AsfRecords(std::uint64_t at, bool metadata) {
    const std::uint8_t* count = r_.At(at, 2);
    if (!count) return;
    at += 2;
    for (std::uint32_t n = Le16(count); n > 0 && !Done(); --n) {
      const std::uint8_t* h = r_.At(at, metadata ? 12 : 6);
      if (!h) return;
      if (metadata) {
        at += 12 + std::uint64_t{Le16(h + 4)} * 2 + Le32(h + 8);
      } else {
        const std::uint64_t name = Le16(h);
        const std::uint8_t* v = r_.At(at + 2 + name, 4);
        if (!v) return;
        at += 6 + name + Le16(v + 2);
      }
      Add(1);
    }
  }

  // -------------------------------------------------------------------------
  // RIFF and its kin: INFO lists and ID3v2 chunks; FFmpeg looks past the
  // audio data for them.

  void Riff(std::uint64_t at, std::uint64_t end) {
    std::uint64_t dataSize = 0;  // from an RF64 ds64 chunk
    while (at + 8 <= end && !Done()) {
      const std::uint8_t* h = r_.At(at, 8);
      if (!h) return;
      std::uint64_t size = Le32(h + 4);
      if (Is(h, "data") && size == 0xFFFFFFFF) size = dataSize;
      if (size > end - at - 8) return;  // runs past the end: FFmpeg stops there too
      if (Is(h, "ds64")) {
        if (const std::uint8_t* ds = r_.At(at + 8, 16)) dataSize = Le64(ds + 8);
      } else if (Is(h, "LIST")) {
        if (const std::uint8_t* kind = r_.At(at + 8, 4); kind && Is(kind, "INFO"))
          Chunks(at + 12, at + 8 + size);
      } else if (Is(h, "id3 ") || Is(h, "ID3 ")) {
        Id3v2Tags(at + 8, at + 8 + size);
      }
      at += 8 + size + (size & 1);
    }
  }

  // The entries of an INFO list: chunks of 32-bit sizes.
  void Chunks(std::uint64_t at, std::uint64_t end) {
    while (at + 8 <= end && !Done()) {
      const std::uint8_t* h = r_.At(at, 8);
      if (!h) return;
      const std::uint64_t size = Le32(h + 4);
      Add(1);
      at += 8 + size + (size & 1);
    }
  }

  void Aiff(std::uint64_t at) {
    const std::uint64_t end = r_.Size();
    while (at + 8 <= end && !Done()) {
      const std::uint8_t* h = r_.At(at, 8);
      if (!h) return;
      const std::uint64_t size = Be32(h + 4);
      if (size > end - at - 8) return;
      if (Is(h, "NAME") || Is(h, "AUTH") || Is(h, "(c) ") || Is(h, "ANNO"))
        Add(1);
      else if (Is(h, "ID3 ") || Is(h, "id3 "))
        Id3v2Tags(at + 8, at + 8 + size);
      at += 8 + size + (size & 1);
    }
  }

  void Wave64(std::uint64_t at) {
    at += 40;  // "riff", its size, "wave"
    while (!Done()) {
      const std::uint8_t* h = r_.At(at, 24);
      if (!h) return;
      const std::uint64_t size = Le64(h + 16);
      if (size < 28 || size > r_.Size()) return;
      if (IsGuid(h, kW64SummaryList)) {
        // A count, then records of at least a key and a size.
        if (const std::uint8_t* count = r_.At(at + 24, 4))
          Add(std::min<std::uint64_t>(Le32(count), (size - 28) / 8));
      }
      at += (size + 7) & ~std::uint64_t{7};
    }
  }

  // CAF: chunks of 64-bit sizes; an information chunk holds a count, then
  // pairs of zero-terminated texts, which FFmpeg reads on past the chunk for
  // as many pairs as the count says. A pair with an empty key adds nothing.
  void Caf(std::uint64_t at) {
    while (!Done()) {
      const std::uint8_t* h = r_.At(at, 12);
      if (!h) return;
      const std::uint64_t size = Be64(h + 4);
      if (Is(h, "info")) CafInfo(at + 12);
      if (size > r_.Size()) return;  // audio to the end
      at += 12 + size;
    }
  }

  void CafInfo(std::uint64_t at) {
    const std::uint8_t* count = r_.At(at, 4);
    if (!count) return;
    at += 4;
    for (std::uint32_t n = Be32(count); n > 0 && !Done(); --n) {
      const std::uint64_t key = TextEnd(at);
      const std::uint64_t value = TextEnd(key);
      if (value == at) return;  // the end of the file
      if (key > at + 1) Add(1);
      at = value;
    }
  }

  // Past the zero byte that ends the text at `at` (or the file).
  std::uint64_t TextEnd(std::uint64_t at) {
    while (const std::uint8_t* c = r_.At(at, 1)) {
      ++at;
      if (*c == 0) break;
    }
    return at;
  }

  Reader r_;
  TagCensus result_;
};

}  // namespace

TagCensus CountTags(ByteSource& source) { return Census(source).Run(); }

TagCensus CountTags(std::span<const std::uint8_t> bytes) {
  MemorySource source(bytes);
  return CountTags(source);
}

TagCensus CountFileTags(const std::string& path) {
  FileSource source(PathFromUtf8(path));
  return CountTags(source);
}

}  // namespace tonmeld::audio
