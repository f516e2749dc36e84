// ID3 tags assembled byte by byte for tests, following the published
// layouts, independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace tonmeld::test::id3b {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

inline Bytes BigEndian(std::uint32_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// A text frame's content: the encoding byte (0 ISO-8859-1, 3 UTF-8) and the text.
inline Bytes Text(std::string_view text, std::uint8_t encoding = 0) {
  return Cat({Bytes{encoding}, B(text)});
}

inline Bytes Frame22(std::string_view id, const Bytes& data) {
  return Cat({B(id), BigEndian(static_cast<std::uint32_t>(data.size()), 3), data});
}

inline Bytes Frame23(std::string_view id, const Bytes& data, std::uint16_t flags = 0) {
  return Cat(
      {B(id), BigEndian(static_cast<std::uint32_t>(data.size()), 4), BigEndian(flags, 2), data});
}

inline Bytes Frame24(std::string_view id, const Bytes& data, std::uint16_t flags = 0) {
  return Cat({B(id), Syncsafe(static_cast<std::uint32_t>(data.size())), BigEndian(flags, 2), data});
}

// The unsynchronisation scheme: a zero after every 0xFF that is followed by
// a byte of 0xE0 or more or by a zero, and after a final 0xFF.
inline Bytes Unsynchronise(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0))
      out.push_back(0);
  }
  return out;
}

// A whole tag: header, `body` (extended header and frames), `padding` zero
// bytes, and for a 2.4 tag with flag 0x10 the footer. With flag 0x80 before
// 2.4 the body and padding are unsynchronised here.
inline Bytes Tag(int major, std::uint8_t flags, const Bytes& body, std::size_t padding = 0) {
  Bytes content = Cat({body, Bytes(padding, 0)});
  if (major < 4 && (flags & 0x80)) content = Unsynchronise(content);
  const Bytes size = Syncsafe(static_cast<std::uint32_t>(content.size()));
  const Bytes version{static_cast<std::uint8_t>(major), 0, flags};
  Bytes tag = Cat({B("ID3"), version, size, content});
  if (major == 4 && (flags & 0x10)) tag = Cat({tag, B("3DI"), version, size});
  return tag;
}

// An ID3v1 block from raw field bytes (cut to their fields); `track` set
// makes an ID3v1.1 block (the comment then at most 28 bytes).
inline Bytes Id3v1Block(std::string_view title, std::string_view artist, std::string_view album,
                        std::string_view year, std::string_view comment,
                        std::optional<std::uint8_t> track, std::uint8_t genre) {
  Bytes block(128, 0);
  block[0] = 'T', block[1] = 'A', block[2] = 'G';
  auto put = [&](std::size_t at, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && i < width; ++i)
      block[at + i] = static_cast<std::uint8_t>(text[i]);
  };
  put(3, 30, title);
  put(33, 30, artist);
  put(63, 30, album);
  put(93, 4, year);
  put(97, track ? 28 : 30, comment);
  if (track) block[126] = *track;
  block[127] = genre;
  return block;
}

// A whole file as bytes, and a file written with exactly these bytes.
inline Bytes ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tonmeld::test::id3b
