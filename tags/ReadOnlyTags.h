// A file's tags opened for reading only. TagLib opens a file by name for
// reading and writing; a source is never written, and a watcher of its folder
// (an indexer, a sync tool) takes a file closed after writing as changed.
#pragma once

#include <fileref.h>
#include <tfilestream.h>

#include <filesystem>
#include <optional>

namespace tonmeld {

class TReadOnlyTags {
 public:
  // Tags only: the audio properties would cost a scan of some files.
  explicit TReadOnlyTags(const std::filesystem::path& path) : FStream(path.c_str(), true) {
    if (FStream.isOpen()) FRef.emplace(&FStream, false);
  }
  TReadOnlyTags(const TReadOnlyTags&) = delete;
  TReadOnlyTags& operator=(const TReadOnlyTags&) = delete;

  // The file, when it opens and TagLib knows its kind; null otherwise.
  TagLib::File* File() const {
    return FRef && !FRef->isNull() && FRef->file()->isValid() ? FRef->file() : nullptr;
  }

 private:
  TagLib::FileStream FStream;
  std::optional<TagLib::FileRef> FRef;  // reads through FStream, so goes first
};

}  // namespace tonmeld
