// INI files in the two forms the program uses:
//
// - TProfileIniFile, the profile form of the equalizer files: each write goes
//   to the file at once, only the entry written changes, and every other line
//   (other sections, comments) stays as it was. Values may be quoted.
// - TIniStore, the settings form: the file is read once into memory, every
//   write changes the memory copy, and Save writes the whole copy back.
//
// Both match section and key names without regard to case, write CR LF line
// ends and treat text as bytes (UTF-8 here).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Text.h"

namespace tonmeld {

// "Unable to write to <file>".
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the text holds a CR or an LF. Neither writer takes such a
// section, key or value (EIniFileException): it would split its line.
bool HoldsLineBreak(std::string_view text);

// A file whose owner has no write permission counts as read-only (the
// read-only attribute on Windows); this holds for root as well.
bool IsReadOnlyFile(const std::string& path);

class TProfileIniFile {
 public:
  explicit TProfileIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }
  bool Exists() const;

  // The value without surrounding blanks and without one pair of enclosing
  // double or single quotes; `def` when the section or key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // `def` when the key is missing or its value is no integer.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;

  // Writes key=value into the file at once: replaces the key's line, or adds
  // it at the end of its section, or adds the section at the end of the file.
  // Throws EIniFileException, leaving the file as it was, when the file
  // cannot be written, when an existing file cannot be read, or when the
  // entry holds a line break.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

 private:
  // Reading answers with what can be read; nothing missing is an error.
  std::vector<std::string> ReadLines() const;
  // The lines a write keeps: none for a new file; EIniFileException when the
  // file is there but cannot be read.
  std::vector<std::string> ReadLinesToRewrite() const;

  std::string FFileName;
};

class TIniStore {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // Each entry's position by its ASCII-lower-cased key: a list of
    // thousands of files is thousands of keys in one section.
    std::unordered_map<std::string, std::size_t> positions;

    Entry* FindEntry(std::string_view key);
    const Entry* FindEntry(std::string_view key) const;
    void SetEntry(std::string_view key, std::string_view value);
    void EraseEntries(const std::function<bool(const Entry&)>& which);
  };

  // Reads the file once; a missing or unreadable file gives an empty store.
  // A file that is read-only at this moment makes every write a no-op; a
  // file that is there but cannot be read is kept: writes change the memory
  // copy only, and Save never replaces the file.
  TIniStore(std::string fileName, std::string defaultSection);

  // Reads settings text: lines trimmed, empty lines, lines starting with ";"
  // and lines before the first section skipped, blanks around keys and values
  // dropped.
  void Parse(std::string_view text);
  // The whole copy: sections in order, each followed by one empty line, CR LF.
  std::string Serialize() const;

  const std::string& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }

  // Null when absent. An empty section name means the default section.
  const std::string* Find(std::string_view section, std::string_view key) const;
  // Throws EIniFileException, changing nothing, when the section, the key
  // or the value holds a line break.
  void Write(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  // Deletes every key of the section for which `which` answers true.
  void DeleteKeys(std::string_view section, const std::function<bool(std::string_view key)>& which);

  // Creates the folder when missing and replaces the file atomically. A
  // failure is silent (false), and the old file stays intact. False without
  // writing for a read-only file and for one that could not be read.
  bool Save();

  const std::vector<Section>& Sections() const { return FSections; }

 private:
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  std::string_view SectionName(std::string_view name) const;

  std::string FFileName;
  std::string FDefaultSection;
  std::vector<Section> FSections;
  bool FReadOnly = false;
  bool FKeepFile = false;
};

}  // namespace tonmeld
