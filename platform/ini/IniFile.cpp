/*
 * Two ways of handling INI text share the line splitter and the header test here but touch the
 * disk at different times. The profile form reads the file again for each read and each write, and
 * keeps nothing but its name. The store parses the file once in its constructor and answers from
 * FSections until Save serializes them. Writes in both forms refuse line breaks first and reach
 * the disk through ReplaceFileAtomically. Parse keeps only sections and entries, so comments do
 * not come back from a Save, while the profile form carries them over line by line.
 */
#include "platform/ini/IniFile.h"

#include <fstream>
#include <optional>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/Paths.h"

namespace tonmeld {

namespace fs = std::filesystem;

// A missing file, a folder or a failed status query gives false, so a file yet to be created is
// not refused. Mode 0444 gives true; 0644 gives false.
bool IsReadOnlyFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(PathFromUtf8(path), ec);
  if (ec || !fs::is_regular_file(st)) return false;
  return (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

bool HoldsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

namespace {

// The whole file. `ok` is false when the file cannot be opened or a read
// fails part way (an error reported by the stream, not just the end).
std::string ReadWholeFile(const fs::path& path, bool* ok) {
  // Binary mode leaves CR LF as stored on every platform; SplitLines removes the CR itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (ok) *ok = false;
    return {};
  }
  // read() turns a failing read of the file (EIO, a folder) into badbit;
  // copying rdbuf() into a string stream would take it for the end.
  std::string text;
  char buffer[1 << 14];
  // A short last block makes read() fail although bytes arrived, hence the gcount test. With 20000
  // bytes the turns give 16384 and 3616, and the third, with nothing read, ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  // The part read before a failure is returned all the same: ReadLines makes do with it, while the
  // rewriting path looks at ok and refuses.
  if (ok) *ok = !in.bad();
  return text;
}

// A line end closes a line and does not open another: "a\r\nb" and "a\r\nb\r\n" both give two
// lines. Thus a rewrite, which ends every line with CR LF, does not grow the file by an empty line
// each time.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // The test against start keeps an empty line from looking at the byte before it, which belongs
    // to the line above or, at the start of the text, does not exist.
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, start, stop - start);
    start = end + 1;
  }
  return lines;
}

// "[name]" (after trimming) gives the name.
std::optional<std::string_view> SectionHeader(std::string_view line) {
  // The result is a view into the caller's line and lives no longer than that. Text after the
  // bracket is ignored: "[a] x" gives "a", "[]" an empty name, and "[a" no header.
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimBlanks(line.substr(1, close - 1));
}

// Both writers refuse entries that would not come back as one line: a CR or
// LF would end the entry early and turn the rest into lines of their own
// (other keys, other sections).
void RequireSingleLine(const std::string& fileName, std::string_view section, std::string_view key,
                       std::string_view value) {
  if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value))
    throw EIniFileException("Unable to write to " + fileName);
}

std::string Unquote(std::string_view v) {
  // The size test stops a lone quote from serving as both ends. Quotes that differ stay, and only
  // the outer pair goes: ""a"" becomes "a" with one pair left. TIniStore does not call this, so
  // its values keep their quotes.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

// ---------------------------------------------------------------------------

TProfileIniFile::TProfileIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

bool TProfileIniFile::Exists() const {
  std::error_code ec;
  return fs::is_regular_file(PathFromUtf8(FFileName), ec);
}

std::vector<std::string> TProfileIniFile::ReadLines() const {
  return SplitLines(ReadWholeFile(PathFromUtf8(FFileName), nullptr));
}

std::vector<std::string> TProfileIniFile::ReadLinesToRewrite() const {
  const fs::path path = PathFromUtf8(FFileName);
  std::error_code ec;
  // Any other status, a failed query included, goes on to the read, where a file that cannot be
  // opened throws.
  if (fs::status(path, ec).type() == fs::file_type::not_found) return {};  // a new file
  // A file that is there but cannot be read must not be rebuilt from the
  // one entry being written: that would drop all its other lines.
  bool ok = false;
  const std::string text = ReadWholeFile(path, &ok);
  if (!ok) throw EIniFileException("Unable to write to " + FFileName);
  return SplitLines(text);
}

std::string TProfileIniFile::ReadString(std::string_view section, std::string_view key,
                                        std::string_view def) const {
  bool inSection = false;
  for (const std::string& line : ReadLines()) {
    if (const auto name = SectionHeader(line)) {
      if (inSection) break;  // the first section of that name answers
      inSection = SameText(*name, section);
      continue;
    }
    if (!inSection) continue;
    // Only the first "=" separates, so a value may hold more of them. A line ";x=1" has the key
    // ";x" and does not answer for "x". An entry with nothing after "=" gives empty text, not def.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameText(TrimBlanks(std::string_view(line).substr(0, eq)), key))
      return Unquote(TrimBlanks(std::string_view(line).substr(eq + 1)));
  }
  return std::string(def);
}

int TProfileIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string text = ReadString(section, key, "");
  return ParseIniInteger(text).value_or(def);
}

void TProfileIniFile::WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) {
  RequireSingleLine(FFileName, section, key, value);
  std::vector<std::string> lines = ReadLinesToRewrite();
  const std::string entry = std::string(key) + "=" + std::string(value);

  // An index equal to lines.size() stands for "no such section".
  std::size_t sectionAt = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionHeader(lines[i]);
    if (name && SameText(*name, section)) {
      sectionAt = i;
      break;
    }
  }
  if (sectionAt == lines.size()) {
    // The separating empty line is added only after a line with text, so sections added later do
    // not pile up blanks.
    if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  } else {
    // Starting at the header puts the first entry of an empty section right below it. For "[a]",
    // "x=1", "", "[b]" the last entry is at 1, so a new key goes in at 2, above the blank line.
    std::size_t lastEntry = sectionAt;
    bool replaced = false;
    for (std::size_t i = sectionAt + 1; i < lines.size(); ++i) {
      if (SectionHeader(lines[i])) break;
      const std::size_t eq = lines[i].find('=');
      if (eq == std::string::npos) continue;
      if (SameText(TrimBlanks(std::string_view(lines[i]).substr(0, eq)), key)) {
        // The whole line is replaced, the key's old spelling and spacing included. Stopping at the
        // first match changes the same duplicate that ReadString answers with.
        lines[i] = entry;
        replaced = true;
        break;
      }
      lastEntry = i;
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry) + 1, entry);
  }

  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  if (IsReadOnlyFile(FFileName) || !ReplaceFileAtomically(FFileName, text))
    throw EIniFileException("Unable to write to " + FFileName);
}

void TProfileIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

// ---------------------------------------------------------------------------

TIniStore::TIniStore(std::string fileName, std::string defaultSection)
    : FFileName(std::move(fileName)), FDefaultSection(std::move(defaultSection)) {
  bool ok = false;
  const std::string text = ReadWholeFile(PathFromUtf8(FFileName), &ok);
  if (ok) {
    Parse(text);
  } else {
    // A file that is there but cannot be read (no read permission, an I/O
    // error) is never replaced by what this run knows: that would wipe
    // every setting in it.
    std::error_code ec;
    // A query that fails for a reason other than absence also sets the flag: in doubt the file is
    // kept.
    FKeepFile = fs::status(PathFromUtf8(FFileName), ec).type() != fs::file_type::not_found;
  }
  FReadOnly = IsReadOnlyFile(FFileName);
}

// Replaces the current content. Unlike the profile form, sections of the same name are merged:
// "[A] x=1 [B] y=2 [a] x=3", one item per line, leaves A with x=3 and B with y=2. The pointer to
// the current section is fetched anew after each push_back, which may move the sections.
void TIniStore::Parse(std::string_view text) {
  FSections.clear();
  Section* current = nullptr;
  for (const std::string& raw : SplitLines(std::string(text))) {
    const std::string_view line = TrimBlanks(raw);
    if (line.empty() || line.front() == ';') continue;
    if (const auto name = SectionHeader(line)) {
      current = FindSection(*name);
      if (!current) {
        FSections.push_back(Section{std::string(*name), {}, {}});
        current = &FSections.back();
      }
      continue;
    }
    if (!current) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // no entry
    const std::string_view key = TrimBlanks(line.substr(0, eq));
    const std::string_view value = TrimBlanks(line.substr(eq + 1));
    current->SetEntry(key, value);
  }
}

TIniStore::Entry* TIniStore::Section::FindEntry(std::string_view key) {
  const auto at = positions.find(AsciiLower(key));
  return at == positions.end() ? nullptr : &entries[at->second];
}

const TIniStore::Entry* TIniStore::Section::FindEntry(std::string_view key) const {
  const auto at = positions.find(AsciiLower(key));
  return at == positions.end() ? nullptr : &entries[at->second];
}

void TIniStore::Section::SetEntry(std::string_view key, std::string_view value) {
  if (Entry* e = FindEntry(key)) {
    e->value = std::string(value);  // the first spelling of the key stays
    return;
  }
  // The size before the push is the index the new entry gets: a third key is recorded as 2. Both
  // containers must change together, since FindEntry indexes entries without a further check.
  positions.emplace(AsciiLower(key), entries.size());
  entries.push_back(Entry{std::string(key), std::string(value)});
}

void TIniStore::Section::EraseEntries(const std::function<bool(const Entry&)>& which) {
  if (std::erase_if(entries, which) == 0) return;
  // Erasing shifts the later entries. Without a, the keys b and c move from 1 and 2 to 0 and 1, so
  // the old positions would point at the wrong entry or past the end.
  positions.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) positions.emplace(AsciiLower(entries[i].key), i);
}

std::string TIniStore::Serialize() const {
  std::string text;
  for (const Section& s : FSections) {
    text += "[" + s.name + "]\r\n";
    for (const Entry& e : s.entries) text += e.key + "=" + e.value + "\r\n";
    text += "\r\n";
  }
  return text;
}

std::string_view TIniStore::SectionName(std::string_view name) const {
  return name.empty() ? std::string_view(FDefaultSection) : name;
}

TIniStore::Section* TIniStore::FindSection(std::string_view name) {
  for (Section& s : FSections)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

const TIniStore::Section* TIniStore::FindSection(std::string_view name) const {
  for (const Section& s : FSections)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

// The pointer leads into the store and holds only until the next change to it. An entry with an
// empty value gives a pointer to empty text, not null.
const std::string* TIniStore::Find(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(SectionName(section));
  if (!s) return nullptr;
  const Entry* e = s->FindEntry(key);
  return e ? &e->value : nullptr;
}

void TIniStore::Write(std::string_view section, std::string_view key, std::string_view value) {
  // Checked ahead of the read-only test, so a line break throws even where the write would do
  // nothing.
  RequireSingleLine(FFileName, section, key, value);
  if (FReadOnly) return;
  section = SectionName(section);
  Section* s = FindSection(section);
  if (!s) {
    FSections.push_back(Section{std::string(section), {}, {}});
    s = &FSections.back();
  }
  s->SetEntry(key, value);
}

void TIniStore::DeleteKey(std::string_view section, std::string_view key) {
  if (FReadOnly) return;
  Section* s = FindSection(SectionName(section));
  if (!s) return;
  // The section itself stays, even without entries, and Serialize still writes its header.
  s->EraseEntries([&](const Entry& e) { return SameText(e.key, key); });
}

void TIniStore::DeleteKeys(std::string_view section,
                           const std::function<bool(std::string_view key)>& which) {
  if (FReadOnly) return;
  Section* s = FindSection(SectionName(section));
  if (!s) return;
  // The predicate sees the key as first spelled. It runs while the entries are being rearranged,
  // so it must not call back into the store.
  s->EraseEntries([&](const Entry& e) { return which(e.key); });
}

bool TIniStore::Save() {
  if (FReadOnly || FKeepFile) return false;
  std::error_code ec;
  const fs::path path = PathFromUtf8(FFileName);
  // The error code is not looked at: without the folder the replacement fails, and its result is
  // what the caller gets.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  return ReplaceFileAtomically(FFileName, Serialize());
}

}  // namespace tonmeld
