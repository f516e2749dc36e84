// Copies of audio fixtures whose tags hold a chosen number of entries, in
// each tag structure that FFmpeg's demuxers read: written by the structure's
// published layout, or by mutagen where the container needs its pages or
// index rewritten. With a few entries they are ordinary tagged files; with
// a hundred thousand they are the hostile files that would stall a reader
// that spends more than linear time per entry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tonmeld::test {

struct TagStructure {
  std::string name;        // for messages: "ID3v2 frames in an MP3 file"
  std::string extension;   // of the files it writes
  std::size_t maxEntries;  // what the structure can hold at all
  // Writes `file`: the fixture with `entries` tag entries of distinct keys.
  std::function<void(const std::filesystem::path& file, std::size_t entries)> write;
};

const std::vector<TagStructure>& TagStructures();

// An ID3v2.4 tag of `frames` TXXX frames, each with its own description.
std::string Id3v2TagOfFrames(std::size_t frames);

// The FLAC fixture with one Vorbis comment block holding `comments` (each
// "KEY=value"), its other comment and padding blocks dropped.
void WriteFlacWithComments(const std::filesystem::path& file,
                           const std::vector<std::string>& comments);

}  // namespace tonmeld::test
