/*
 * Converts a channel's blocks to PCM bytes and delivers them either to an external program's input
 * or to a WAV file. Both ways share one converter, which fixes the output format from the setup
 * when it is built. For a program, the feeding thread converts and queues buffers while a writer
 * thread empties the queue; stopping drains it, joins the thread and then collects the exit
 * status. For a file, blocks are written on the calling thread and the header is completed at the
 * end from the bytes counted. Blocks are taken only between a successful start and the stop.
 */
#include "platform/Encoder.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Paths.h"
#include "platform/ChildProcess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tonmeld::audio {
namespace {

WavSpec SpecFor(const EncoderSetup& setup) {
  WavSpec spec;
  spec.rate = setup.source.rate;
  // Only sources with more than two channels are mixed down, so mono stays mono.
  spec.channels = setup.downmixToStereo && setup.source.channels > 2 ? 2 : setup.source.channels;
  if (setup.bits > 0) {
    spec.bits = setup.bits;
  } else {
    // With no bit depth asked for, the output follows the source: float stays 32-bit float and
    // other types become 16-bit integers.
    spec.bits = setup.source.sampleType == SampleType::Float32 ? 32 : 16;
    spec.isFloat = setup.source.sampleType == SampleType::Float32;
  }
  spec.plainLimit = setup.plainWavLimit;
  // Frames times bytes per frame: 44100 frames of 16-bit stereo at 4 bytes each give 176400.
  spec.dataBytes = setup.declaredFrames * static_cast<std::uint64_t>(spec.BlockAlign());
  return spec;
}

// Turns the channel's blocks into the PCM bytes of the header's format.
class PcmConverter {
 public:
  explicit PcmConverter(const EncoderSetup& setup) : setup_(setup), spec_(SpecFor(setup)) {}

  const WavSpec& Spec() const { return spec_; }

  // Converts into `out` (resized as needed, so steady blocks do not allocate).
  void Convert(const void* samples, std::size_t frames, std::vector<std::uint8_t>& out) {
    const int inChannels = setup_.source.channels;
    const bool isFloat = setup_.source.sampleType == SampleType::Float32;
    out.resize(frames * static_cast<std::size_t>(spec_.BlockAlign()));
    // The counts differ only when SpecFor chose stereo, so two output channels can be taken for
    // granted below. The mix is float whatever the source was, which is why Emit is told so.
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

  // Destroying a thread object that is still joinable would terminate the program, and the writer
  // uses the members declared here, so it has to end first.
  ~PipeEncoder() override { Stop(); }

  bool Start(const std::vector<std::string>& argv, std::string* error) {
    process::ChildOptions options;
    // flac reads tag values in the locale's character set: UTF-8 text must
    // reach it as UTF-8.
    options.environment = {"LC_ALL=C.UTF-8"};
    // A Stop, also from Ctrl-C, closes the input so the output ends valid;
    // the terminal's interrupt must not kill the encoder first.
    options.ownProcessGroup = true;
    if (!child_.Start(argv, options)) {
      if (error) *error = child_.Error();
      return false;
    }
    active_ = true;
    writer_ = std::thread([this] { WriterLoop(); });
    // Queued before Start returns and therefore ahead of the first block. A pipe cannot be
    // rewound, so this header carries the declared length and is not corrected later.
    if (sendHeader_) Push(MakeWavHeader(converter_.Spec()));
    return true;
  }

  void Feed(const void* samples, std::size_t frames) override {
    if (!active_ || frames == 0) return;
    // May wait until the writer returns a buffer, which holds the feeder to the program's pace.
    // The conversion itself runs outside the lock.
    std::vector<std::uint8_t> block = TakeFreeBlock();
    converter_.Convert(samples, frames, block);
    Push(std::move(block));
  }

  bool Stop() override {
    // A repeated call, such as the destructor's, reports the earlier outcome without finishing the
    // program twice.
    if (!active_) return !failed_;
    active_ = false;
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, or the writer could find its condition false just before the change
      // and then sleep through the notification.
      closed_ = true;
    }
    changed_.notify_all();
    // Joining comes before Finish because the writer may still be sending queued blocks to child_.
    // It also makes writeFailed_ readable here without a lock.
    if (writer_.joinable()) writer_.join();
    exitStatus_ = child_.Finish();
    if (exitStatus_ != 0) {
      failed_ = true;
      const std::string message = child_.ErrorOutput();
      errorText_ = message.empty() ? "the encoder ended with status " + std::to_string(exitStatus_)
                                   : message;
    } else if (writeFailed_) {
      // Even with exit status 0 this counts as a failure, since part of the data was dropped.
      failed_ = true;
      errorText_ = child_.ErrorOutput();
      if (errorText_.empty()) errorText_ = "the encoder stopped reading its input";
    }
    return !failed_;
  }

  bool Active() const override { return active_; }
  int ExitStatus() const override { return exitStatus_; }
  std::string ErrorText() const override { return errorText_; }

 private:
  // Limits the buffers that Feed creates: with three in circulation it waits for one to come back.
  // The header's buffer is not counted and joins free_ once it is written.
  static constexpr std::size_t kQueueBlocks = 3;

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
        // Being closed is not enough to leave: blocks still in the queue are written first.
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
      }
      // Once the program stops reading, the rest is dropped; the exit status
      // and its error output tell the caller why.
      if (!writeFailed_ && !child_.Write(block.data(), block.size())) writeFailed_ = true;
      {
        std::lock_guard lock(mutex_);
        // Buffers go back even after a failed write; otherwise the feeder would wait in
        // TakeFreeBlock without end.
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
  // Shared by the feeder waiting for a free buffer and the writer waiting for a full one, so
  // changes are announced with notify_all.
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
#ifndef _WIN32
    // Never over an existing file: names are chosen free, and a file that
    // appeared meanwhile is not ours to replace.
    const int fd =
        ::open(PathFromUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && !file_) ::close(fd);
#else
    file_ = _wfopen(PathFromUtf8(path).c_str(), L"wxb");
#endif
    if (!file_) {
      if (error) *error = path + ": " + std::strerror(errno);
      return false;
    }
    // Has to come before the first write to the stream. The 1 MiB buffer gathers small blocks into
    // fewer system calls.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    path_ = path;
    // Room for a ds64 chunk only when the data may come near 4 GiB: flac
    // warns about the JUNK chunk that holds the room.
    const WavSpec& spec = converter_.Spec();
    // With a limit of 4,000,000,000 bytes, for example, room is reserved once the declared data
    // exceeds 1,000,000,000. A plain header is first written with a length of 0, because the real
    // one is known only at the end.
    reserved_ = spec.dataBytes > spec.plainLimit / 4;
    header_ = reserved_ ? MakeWavHeaderWithReserve(spec) : MakeWavHeader(WithData(0));
    if (!WriteAll(header_.data(), header_.size())) {
      Fail();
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
    // Closing flushes what is still buffered, so its failure counts too, unless an earlier error
    // is already recorded.
    if (std::fclose(file_) != 0 && !failed_) Fail();
    file_ = nullptr;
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
    return std::fwrite(data, 1, size, file_) == size;
  }

  // Reads errno, so it has to follow the failed call directly, before another call can change the
  // value.
  void Fail() {
    failed_ = true;
    errorText_ = path_ + ": " + std::strerror(errno);
  }

  void FinishFile() {
    // RIFF chunks are padded to an even length, but the pad is not part of the stated size. One
    // mono 24-bit frame is 3 bytes, so one zero byte follows and the header still says 3.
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
    // The new header overwrites the file from its first byte, so it must be exactly as long as the
    // space before the samples. Flushing on both sides brings a failed write to light here, where
    // it can still be reported.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
        !WriteAll(header.data(), header.size()) || std::fflush(file_) != 0)
      Fail();
  }

  // Shifts everything after the header `extra` bytes towards the end.
  bool MakeRoom(std::size_t extra) {
    if (std::fflush(file_) != 0) return false;
    const std::uint64_t start = header_.size();
    std::uint64_t end = start + dataBytes_ + (dataBytes_ & 1);
    std::vector<std::uint8_t> chunk(1 << 20);
    while (end > start) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - start));
      end -= n;
      if (fseeko(file_, static_cast<off_t>(end), SEEK_SET) != 0 ||
          std::fread(chunk.data(), 1, n, file_) != n ||
          fseeko(file_, static_cast<off_t>(end + extra), SEEK_SET) != 0 ||
          !WriteAll(chunk.data(), n))
        return false;
    }
    return std::fflush(file_) == 0;
  }

  PcmConverter converter_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> block_;
  // Sample bytes only, without the header or the pad byte.
  std::uint64_t dataBytes_ = 0;
  // Decided at the start and needed again at the end, since a header written with reserve has to
  // be completed in the same layout.
  bool reserved_ = false;
  bool active_ = false;
  bool failed_ = false;
  std::string errorText_;
};

}  // namespace

// If the program cannot be started, active_ is still false, so the destructor's Stop returns at
// once and there is no thread to join.
std::unique_ptr<Encoder> StartPipeEncoder(const std::vector<std::string>& argv,
                                          const EncoderSetup& setup, std::string* error) {
  auto encoder = std::make_unique<PipeEncoder>(setup);
  if (!encoder->Start(argv, error)) return nullptr;
  return encoder;
}

// The encoder is handed out only after its header went into the stream, so the first block lands
// directly behind it.
std::unique_ptr<Encoder> StartWavFileEncoder(const std::string& path, const EncoderSetup& setup,
                                             std::string* error) {
  auto encoder = std::make_unique<WavFileEncoder>(setup);
  if (!encoder->Start(path, error)) return nullptr;
  return encoder;
}

}  // namespace tonmeld::audio
