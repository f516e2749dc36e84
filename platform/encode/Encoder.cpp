#include "platform/encode/Encoder.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/FileIdentity.h"
#include "common/Paths.h"
#include "platform/process/ChildProcess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tonmeld::audio {

WavSpec EncoderWavSpec(const EncoderSetup& setup) {
  WavSpec spec;
  spec.rate = setup.source.rate;
  spec.channels = setup.downmixToStereo && setup.source.channels > 2 ? 2 : setup.source.channels;
  if (setup.bits > 0) {
    spec.bits = setup.bits;
  } else {
    spec.bits = setup.source.isFloat ? 32 : 16;
    spec.isFloat = setup.source.isFloat;
  }
  spec.plainLimit = setup.plainWavLimit;
  spec.dataBytes = setup.declaredFrames * static_cast<std::uint64_t>(spec.BlockAlign());
  return spec;
}

namespace {

// Lines lame writes about itself before it encodes: never the reason it
// failed.
bool IsStartupLine(std::string_view line) {
  constexpr std::string_view kStarts[] = {"LAME ", "Using polyphase", "Encoding ",
                                          "Resampling:", "Autoconverting"};
  for (const std::string_view start : kStarts)
    if (line.starts_with(start)) return true;
  return false;
}

}  // namespace

std::string EncoderMessage(std::string_view errorOutput, std::size_t maxLines) {
  std::vector<std::string_view> lines;
  while (!errorOutput.empty()) {
    const std::size_t end = errorOutput.find_first_of("\r\n");
    std::string_view line = errorOutput.substr(0, end);
    errorOutput.remove_prefix(end == std::string_view::npos ? errorOutput.size() : end + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    line.remove_prefix(indent);
    if (line.empty() || IsStartupLine(line)) continue;
    lines.push_back(line);
  }
  std::string text;
  const std::size_t first = lines.size() > maxLines ? lines.size() - maxLines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!text.empty()) text += '\n';
    text += lines[i];
  }
  return text;
}

namespace {

// Turns the channel's blocks into the PCM bytes of the header's format.
class PcmConverter {
 public:
  explicit PcmConverter(const EncoderSetup& setup) : setup_(setup), spec_(EncoderWavSpec(setup)) {}

  const WavSpec& Spec() const { return spec_; }

  // Converts into `out` (resized as needed, so steady blocks do not allocate).
  void Convert(const void* samples, std::size_t frames, std::vector<std::uint8_t>& out) {
    const int inChannels = setup_.source.channels;
    const bool isFloat = setup_.source.isFloat;
    out.resize(frames * static_cast<std::size_t>(spec_.BlockAlign()));
    if (spec_.channels != inChannels) {
      // Down-mix in float first.
      const std::size_t inSamples = frames * static_cast<std::size_t>(inChannels);
      const float* source = static_cast<const float*>(samples);
      if (!isFloat) {
        floats_.resize(inSamples);
        const auto* s16 = static_cast<const std::int16_t*>(samples);
        for (std::size_t i = 0; i < inSamples; ++i) floats_[i] = s16[i] * (1.0f / 32768);
        source = floats_.data();
      }
      mixed_.resize(frames * 2);
      DownmixToStereo(source, frames, inChannels, mixed_.data());
      Emit(mixed_.data(), frames * 2, true, out.data());
      return;
    }
    Emit(samples, frames * static_cast<std::size_t>(inChannels), isFloat, out.data());
  }

 private:
  void Emit(const void* samples, std::size_t count, bool isFloat, std::uint8_t* out) {
    if (spec_.isFloat) {
      std::memcpy(out, samples, count * sizeof(float));  // only from float channels
    } else if (isFloat) {
      ConvertFloatToPcm(static_cast<const float*>(samples), count, spec_.bits, out);
    } else {
      ConvertInt16ToPcm(static_cast<const std::int16_t*>(samples), count, spec_.bits, out);
    }
  }

  EncoderSetup setup_;
  WavSpec spec_;
  std::vector<float> floats_;
  std::vector<float> mixed_;
};

// ---------------------------------------------------------------------------
// An external program fed through a small queue: the pulling thread decodes
// and converts while a writer thread blocks on the pipe, so decoding and
// encoding overlap on two cores.

class PipeEncoder final : public Encoder {
 public:
  explicit PipeEncoder(const EncoderSetup& setup)
      : converter_(setup), sendHeader_(setup.sendHeader) {}

  ~PipeEncoder() override { Stop(); }

  bool Start(const std::vector<std::string>& argv, std::string* error) {
    process::ChildOptions options;
    // flac reads tag values in the locale's character set: UTF-8 text must
    // reach it as UTF-8.
    options.environment = {"LC_ALL=C.UTF-8"};
    // A Stop, also from Ctrl-C, closes the input so the output ends valid;
    // the terminal's interrupt must not kill the encoder first.
    options.ownProcessGroup = true;
    // A reserve of about 45 ms of lame's input at 128 kbit/s, refilled from
    // half empty: the encoder's reads (4 KiB each for lame) never find the
    // pipe full, so none of them wakes our writer, and never empty while we
    // keep up.
    options.inputPipeBytes = kPipeBytes;
    options.paceInput = true;
    if (!child_.Start(argv, options)) {
      if (error) *error = child_.Error();
      return false;
    }
    active_ = true;
    writer_ = std::thread([this] { WriterLoop(); });
    if (sendHeader_) Push(MakeWavHeader(converter_.Spec()));
    return true;
  }

  void Feed(const void* samples, std::size_t frames) override {
    if (!active_ || frames == 0) return;
    std::vector<std::uint8_t> block = TakeFreeBlock();
    converter_.Convert(samples, frames, block);
    Push(std::move(block));
  }

  bool Stop() override {
    if (!active_) return !failed_;
    active_ = false;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    exitStatus_ = child_.Finish();
    const std::string message = EncoderMessage(child_.ErrorOutput());
    if (exitStatus_ != 0) {
      failed_ = true;
      errorText_ = message.empty() ? "the encoder ended with status " + std::to_string(exitStatus_)
                                   : message;
    } else if (writeFailed_) {
      // It ended well but took less than it was given: the output lacks
      // the rest.
      failed_ = true;
      errorText_ = "the encoder stopped reading its input";
      if (!message.empty()) errorText_ += "\n" + message;
    }
    return !failed_;
  }

  bool Active() const override { return active_; }
  int ExitStatus() const override { return exitStatus_; }
  std::string ErrorText() const override { return errorText_; }

 private:
  static constexpr std::size_t kQueueBlocks = 3;
  // The most an unprivileged process gets by default (fs.pipe-max-size).
  static constexpr std::size_t kPipeBytes = 1024 * 1024;

  std::vector<std::uint8_t> TakeFreeBlock() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || blocksInUse_ < kQueueBlocks; });
    if (!free_.empty()) {
      std::vector<std::uint8_t> block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
    ++blocksInUse_;
    return {};
  }

  void Push(std::vector<std::uint8_t> block) {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(block));
    }
    changed_.notify_all();
  }

  void WriterLoop() {
    for (;;) {
      std::vector<std::uint8_t> block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || closed_; });
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
      }
      // Once the program stops reading, the rest is dropped; the exit status
      // and its error output tell the caller why.
      if (!writeFailed_ && !child_.Write(block.data(), block.size())) writeFailed_ = true;
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(block));
      }
      changed_.notify_all();
    }
  }

  PcmConverter converter_;
  bool sendHeader_;
  process::ChildProcess child_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> full_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t blocksInUse_ = 0;
  bool closed_ = false;
  bool active_ = false;
  bool writeFailed_ = false;  // writer thread only until joined
  bool failed_ = false;
  int exitStatus_ = 0;
  std::string errorText_;
};

// ---------------------------------------------------------------------------
// The WAV writer: no process, the header fixed at the end.

class WavFileEncoder final : public Encoder {
 public:
  explicit WavFileEncoder(const EncoderSetup& setup) : converter_(setup) {}
  ~WavFileEncoder() override { Stop(); }

  bool Start(const std::string& path, std::string* error) {
    const std::filesystem::path name = PathFromUtf8(path);
#ifndef _WIN32
    // Never over an existing file: names are chosen free, and a file that
    // appeared meanwhile is not ours to replace.
    // Read as well as written: data that passes the plain limit unforeseen
    // is moved up to make room for the RF64 header.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_.reset(::fdopen(fd, "w+b"));
      if (!file_) {
        const int code = errno;
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (known)
          RemoveIfSameFile(
              name, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
        errno = code;
      }
    }
#else
    file_.reset(_wfopen(name.c_str(), L"w+xb"));
#endif
    if (!file_) {
      if (error) *error = path + ": " + std::strerror(errno);
      return false;
    }
    const std::optional<FileIdentity> created = OpenFileIdentity(file_.get());
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
    path_ = path;
    // Room for a ds64 chunk only when the data may come near 4 GiB: flac
    // warns about the JUNK chunk that holds the room. The declared size is
    // a bound of about twice the expected length.
    const WavSpec& spec = converter_.Spec();
    reserved_ = spec.dataBytes > spec.plainLimit / 2;
    header_ = reserved_ ? MakeWavHeaderWithReserve(spec) : MakeWavHeader(WithData(0));
    // Written through at once: a file that cannot be written fails here,
    // before a whole source has been decoded for nothing.
    if (!WriteAll(header_.data(), header_.size()) || std::fflush(file_.get()) != 0) {
      Fail();
      if (error) *error = errorText_;
      file_.reset();
      if (created) RemoveIfSameFile(name, *created);  // only the file made here
      return false;
    }
    active_ = true;
    return true;
  }

  void Feed(const void* samples, std::size_t frames) override {
    if (!active_ || failed_ || frames == 0) return;
    converter_.Convert(samples, frames, block_);
    if (!WriteAll(block_.data(), block_.size())) Fail();
    dataBytes_ += block_.size();
  }

  bool Stop() override {
    if (!active_) return !failed_;
    active_ = false;
    if (!failed_) FinishFile();
    if (std::fclose(file_.release()) != 0 && !failed_) Fail();
    return !failed_;
  }

  bool Active() const override { return active_; }
  int ExitStatus() const override { return 0; }
  std::string ErrorText() const override { return errorText_; }

 private:
  WavSpec WithData(std::uint64_t bytes) const {
    WavSpec spec = converter_.Spec();
    spec.dataBytes = bytes;
    return spec;
  }

  bool WriteAll(const void* data, std::size_t size) {
    return std::fwrite(data, 1, size, file_.get()) == size;
  }

  void Fail() {
    failed_ = true;
    errorText_ = path_ + ": " + std::strerror(errno);
  }

  void FinishFile() {
    if (dataBytes_ & 1) {
      const std::uint8_t pad = 0;
      if (!WriteAll(&pad, 1)) return Fail();
    }
    const WavSpec spec = WithData(dataBytes_);
    std::vector<std::uint8_t> header;
    if (reserved_) {
      header = FinishReservedHeader(spec);
    } else if (dataBytes_ > spec.plainLimit) {
      // More data than foreseen: move it up to make room for ds64.
      if (!MakeRoom(MakeWavHeader(spec).size() - header_.size())) return Fail();
      header = MakeWavHeader(spec);
    } else {
      header = MakeWavHeader(spec);
    }
    if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
        !WriteAll(header.data(), header.size()) || std::fflush(file_.get()) != 0)
      Fail();
  }

  // Shifts everything after the header `extra` bytes towards the end.
  bool MakeRoom(std::size_t extra) {
    if (std::fflush(file_.get()) != 0) return false;
    const std::uint64_t start = header_.size();
    std::uint64_t end = start + dataBytes_ + (dataBytes_ & 1);
    std::vector<std::uint8_t> chunk(1 << 20);
    while (end > start) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - start));
      end -= n;
      if (fseeko(file_.get(), static_cast<off_t>(end), SEEK_SET) != 0 ||
          std::fread(chunk.data(), 1, n, file_.get()) != n ||
          fseeko(file_.get(), static_cast<off_t>(end + extra), SEEK_SET) != 0 ||
          !WriteAll(chunk.data(), n))
        return false;
    }
    return std::fflush(file_.get()) == 0;
  }

  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  PcmConverter converter_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> block_;
  std::uint64_t dataBytes_ = 0;
  bool reserved_ = false;
  bool active_ = false;
  bool failed_ = false;
  std::string errorText_;
};

}  // namespace

std::unique_ptr<Encoder> StartPipeEncoder(const std::vector<std::string>& argv,
                                          const EncoderSetup& setup, std::string* error) {
  auto encoder = std::make_unique<PipeEncoder>(setup);
  if (!encoder->Start(argv, error)) return nullptr;
  return encoder;
}

std::unique_ptr<Encoder> StartWavFileEncoder(const std::string& path, const EncoderSetup& setup,
                                             std::string* error) {
  auto encoder = std::make_unique<WavFileEncoder>(setup);
  if (!encoder->Start(path, error)) return nullptr;
  return encoder;
}

}  // namespace tonmeld::audio
