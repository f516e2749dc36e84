/*
 * Encodes interleaved float blocks to AAC or ALAC on a worker thread and muxes the packets into an
 * MP4 file through I/O callbacks on its own descriptor. Feed copies a block into full_, WorkerLoop
 * takes it out, Encode spreads it over fixed-size frames, and SendFrame and Drain pass these
 * through the codec to the muxer. Emptied blocks come back through free_; mutex_ guards both
 * queues, the block count and closed_. The FFmpeg objects have no lock: Start builds them before
 * the thread exists, and Stop touches them after joining it.
 */
#include "platform/encode/M4aWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/FileIdentity.h"
#include "common/Paths.h"
#include "platform/encode/WavFormat.h"
#include "platform/ffmpeg/Owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonmeld::audio {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct OutputContextDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// avio_context_free does not free the buffer, so it goes first. It is read from the context
// because FFmpeg may have replaced the one given at allocation.
struct CustomIoDeleter {
  void operator()(AVIOContext* c) const {
    if (!c) return;
    av_freep(&c->buffer);
    avio_context_free(&c);
  }
};
using CustomIoPtr = std::unique_ptr<AVIOContext, CustomIoDeleter>;

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  int get() const { return fd_; }
  // True also when nothing is open. A false result matters to Stop, since some write errors are
  // only reported at close.
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared before the call so that no later Close or the destructor repeats it: the number may
    // by then belong to another open file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

class M4aFileEncoder final : public Encoder {
 public:
  M4aFileEncoder(const EncoderSetup& setup, const M4aSetup& m4a) : setup_(setup), m4a_(m4a) {}
  // Destroying a joinable thread would end the program. After a failed Start active_ is false and
  // Stop returns at once.
  ~M4aFileEncoder() override { Stop(); }

  bool Start(const std::string& path, std::string* error) {
    path_ = path;
    const std::filesystem::path name = PathFromUtf8(path);
    // Never over an existing file: names are chosen free, and a file that
    // appeared meanwhile is not ours to replace.
    file_ = std::make_unique<FileDescriptor>(
        ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file_->get() < 0) {
      if (error) *error = path + ": " + std::strerror(errno);
      return false;
    }
    // The identity comes from the descriptor, not the name, so a failed start removes the file
    // only if the name still leads to the one made here.
    struct stat st {};
    if (::fstat(file_->get(), &st) == 0)
      created_ = FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino)};
    if (!Open()) {
      if (error) *error = errorText_;
      // Before the file is closed, because freeing the I/O context flushes its buffer through
      // WritePacket.
      Release();
      file_->Close();
      if (created_) RemoveIfSameFile(name, *created_);
      return false;
    }
    active_ = true;
    // Last, because the worker uses all that Open built, without a lock.
    worker_ = std::thread([this] { WorkerLoop(); });
    return true;
  }

  // Copies the samples, so the caller's buffer is free again on return. Waits in TakeFreeBlock
  // while all blocks are queued or being encoded, which bounds memory when encoding is slower than
  // decoding.
  void Feed(const void* samples, std::size_t frames) override {
    if (!active_ || frames == 0) return;
    std::vector<float> block = TakeFreeBlock();
    const auto* in = static_cast<const float*>(samples);
    block.assign(in, in + frames * static_cast<std::size_t>(setup_.source.channels));
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(block));
    }
    changed_.notify_all();
  }

  // A second call returns the first one's outcome. No queued block is lost, as the worker leaves
  // its loop only when closed_ is set and full_ is empty.
  bool Stop() override {
    if (!active_) return !failed_;
    active_ = false;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    // The rest of the last frame, the encoder's delay, then the index.
    if (!failed_ && filled_ > 0) SendFrame();
    // The null frame puts the codec into draining, after which it takes no more frames; the partly
    // filled one therefore has to go before it.
    if (!failed_) Drain(nullptr);
    if (!failed_) {
      // The muxer may seek back here to fill in sizes, so io_ and the descriptor must still be
      // open.
      const int r = av_write_trailer(format_.get());
      if (r < 0) Fail("cannot finish the file", r);
    }
    Release();
    if (!file_->Close() && !failed_) Fail(std::strerror(errno), 0);
    return !failed_;
  }

  bool Active() const override { return active_; }
  int ExitStatus() const override { return 0; }
  std::string ErrorText() const override { return errorText_; }

 private:
  static constexpr std::size_t kQueueBlocks = 3;
  static constexpr int kIoBufferBytes = 1 << 16;

  bool Open() {
    const bool aac = m4a_.codec == M4aCodec::Aac;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    if (!codec) return Fail(aac ? "FFmpeg has no AAC encoder" : "FFmpeg has no ALAC encoder", 0);
    AVFormatContext* format = nullptr;
    // "ipod" is FFmpeg's name for its M4A flavour of the MP4 muxer. No file name is given because
    // the output goes through pb, set below.
    if (avformat_alloc_output_context2(&format, nullptr, "ipod", nullptr) < 0 || !format)
      return Fail("FFmpeg cannot write M4A files", 0);
    format_.reset(format);

    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) return Fail("out of memory", 0);
    AVCodecContext& c = *codec_;
    c.sample_rate = setup_.source.rate;
    // One tick is one sample, so samplesSent_ serves directly as the timestamp.
    c.time_base = AVRational{1, setup_.source.rate};
    const int channels = setup_.source.channels;
    // The channels in the standard (WAV) order the chain gives them.
    if (av_channel_layout_from_mask(&c.ch_layout, DefaultChannelMask(channels)) < 0 ||
        c.ch_layout.nb_channels != channels) {
      // DefaultChannelMask gives 0 for more than eight channels, which FFmpeg refuses as a layout;
      // its own default for the count is used then.
      av_channel_layout_uninit(&c.ch_layout);
      av_channel_layout_default(&c.ch_layout, channels);
    }
    if (aac) {
      c.sample_fmt = AV_SAMPLE_FMT_FLTP;
      c.bit_rate = static_cast<std::int64_t>(m4a_.bitRate) * 1000;
    } else {
      // The depth stored: 24 and 32 both become 24, while 8 and 16 become 16.
      bits_ = setup_.bits > 16 ? 24 : 16;
      c.sample_fmt = bits_ == 24 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
      // S32P samples are 32 bits wide, so the codec has to be told that 24 of them count.
      c.bits_per_raw_sample = bits_;
    }
    // MP4 keeps the codec's configuration once in its header instead of in the packets. The flag
    // only works when set before avcodec_open2.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(&c, codec, nullptr); r < 0)
      return Fail("the encoder does not take this format", r);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return Fail("out of memory", 0);
    // The callbacks get this object as their opaque pointer, so it must not move while io_ lives.
    // Until this call succeeds the buffer has no owner, hence the av_free below.
    io_.reset(avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &Seek));
    if (!io_) {
      av_free(buffer);
      return Fail("out of memory", 0);
    }
    format_->pb = io_.get();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    stream_ = avformat_new_stream(format_.get(), nullptr);
    if (!stream_) return Fail("out of memory", 0);
    // After avcodec_open2, which fills in the configuration data that is copied here.
    if (const int r = avcodec_parameters_from_context(stream_->codecpar, &c); r < 0)
      return Fail("cannot set up the stream", r);
    // Only a wish: avformat_write_header may choose another time base, which is why Drain rescales
    // every packet.
    stream_->time_base = c.time_base;
    if (const int r = avformat_write_header(format_.get(), nullptr); r < 0)
      return Fail("cannot start the file", r);

    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return Fail("out of memory", 0);
    // A frame size of 0 means that the codec takes any length; 4096 is then simply the portion
    // used.
    frameSize_ = c.frame_size > 0 ? c.frame_size : 4096;
    frame_->format = c.sample_fmt;
    frame_->sample_rate = c.sample_rate;
    // av_frame_get_buffer sizes the planes from the format, this count and the layout, so all
    // three are set before it.
    frame_->nb_samples = frameSize_;
    if (av_channel_layout_copy(&frame_->ch_layout, &c.ch_layout) < 0 ||
        av_frame_get_buffer(frame_.get(), 0) < 0)
      return Fail("out of memory", 0);
    return true;
  }

  // Frees FFmpeg's objects; the file stays open for the caller to close.
  void Release() {
    frame_.reset();
    packet_.reset();
    codec_.reset();
    // The I/O context belongs to io_ and has to outlive format_, as it is flushed after it.
    if (format_) format_->pb = nullptr;
    format_.reset();
    if (io_) avio_flush(io_.get());
    io_.reset();
  }

  static int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<M4aFileEncoder*>(opaque);
    int done = 0;
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round starts at
    // data + 40000 with 25536 left. An interrupted call is repeated.
    while (done < size) {
      const ssize_t n =
          ::write(self->file_->get(), data + done, static_cast<std::size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      done += static_cast<int>(n);
    }
    return size;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<M4aFileEncoder*>(opaque);
    // With this bit FFmpeg asks for the file's size and expects the position to stay. AVSEEK_FORCE
    // is masked off below because lseek does not know it.
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(self->file_->get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size)
                                                   : AVERROR(errno);
    }
    const off_t at =
        ::lseek(self->file_->get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
  }

  // Keeps the first failure, since later ones tend to follow from it. Returns false so that Open
  // can return its result directly; code 0 means there is no FFmpeg error to add.
  bool Fail(const std::string& what, int code) {
    if (!failed_) {
      failed_ = true;
      errorText_ = path_ + ": " + what;
      if (code < 0) errorText_ += " (" + AvError(code) + ")";
    }
    return false;
  }

  // Makes at most kQueueBlocks blocks and then reuses them. With a busy worker, three calls get
  // new blocks and the fourth waits for one to come back. A reused vector keeps its capacity, so
  // Feed's assign rarely allocates.
  std::vector<float> TakeFreeBlock() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || blocksInUse_ < kQueueBlocks; });
    if (!free_.empty()) {
      std::vector<float> block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
    ++blocksInUse_;
    return {};
  }

  void WorkerLoop() {
    for (;;) {
      std::vector<float> block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || closed_; });
        // An empty queue at this point means closed_ is set, so everything fed has been handled.
        if (full_.empty()) return;
        block = std::move(full_.front());
        full_.pop_front();
      }
      // After a failure the rest is dropped; Stop reports it.
      if (!failed_)
        Encode(block.data(), block.size() / static_cast<std::size_t>(setup_.source.channels));
      {
        std::lock_guard lock(mutex_);
        // Blocks come back after a failure too; otherwise Feed would wait forever once all of them
        // were queued.
        free_.push_back(std::move(block));
      }
      changed_.notify_all();
    }
  }

  // Cuts blocks of any length into codec frames. With a frame size of 1024, a block of 2500 fills
  // two frames and leaves 452 in the third, which filled_ carries over to the next block.
  void Encode(const float* samples, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(setup_.source.channels);
    while (frames > 0 && !failed_) {
      // The codec may still hold the buffer of the frame sent last, and writing into it would
      // change that audio. Checking when a frame is begun is enough, as it is not shared again
      // until it is sent.
      if (filled_ == 0 && av_frame_make_writable(frame_.get()) < 0) {
        Fail("out of memory", 0);
        return;
      }
      const std::size_t take = std::min(frames, static_cast<std::size_t>(frameSize_ - filled_));
      Deinterleave(samples, take, channels);
      filled_ += static_cast<int>(take);
      samples += take * channels;
      frames -= take;
      if (filled_ == frameSize_) SendFrame();
    }
  }

  // Into the frame's planes from position filled_.
  void Deinterleave(const float* in, std::size_t frames, std::size_t channels) {
    const auto at = static_cast<std::size_t>(filled_);
    if (m4a_.codec == M4aCodec::Aac) {
      // Full scale is the limit, as the other encoders' integers have it
      // (comparisons written out, which the compiler makes vector code).
      const auto limited = [](float x) {
        x = x < -1.0f ? -1.0f : x;
        return x > 1.0f ? 1.0f : x;
      };
      if (channels == 2) {
        auto* left = reinterpret_cast<float*>(frame_->extended_data[0]) + at;
        auto* right = reinterpret_cast<float*>(frame_->extended_data[1]) + at;
        for (std::size_t i = 0; i < frames; ++i) {
          left[i] = limited(in[2 * i]);
          right[i] = limited(in[2 * i + 1]);
        }
        return;
      }
      for (std::size_t c = 0; c < channels; ++c) {
        // extended_data rather than data, which has room for only eight plane pointers.
        auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]) + at;
        for (std::size_t i = 0; i < frames; ++i) plane[i] = limited(in[i * channels + c]);
      }
      return;
    }
    // Rounded exactly as a WAV output of this depth is.
    const std::size_t count = frames * channels;
    // The depth rounded to, as opposed to bits_, the depth stored: 8-bit output is rounded to 8
    // bits and then carried in 16.
    const int pcmBits = setup_.bits <= 8 ? 8 : bits_;
    pcm_.resize(count * static_cast<std::size_t>(pcmBits / 8));
    ConvertFloatToPcm(in, count, pcmBits, pcm_.data());
    const std::uint8_t* p = pcm_.data();
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        // WAV's 8-bit samples are unsigned around 128: 255 becomes 127 * 256 = 32512, and 0
        // becomes -32768.
        if (pcmBits == 8) {
          // 8-bit samples held as 16-bit ones: the same values, scaled.
          reinterpret_cast<std::int16_t*>(frame_->extended_data[c])[at + i] =
              static_cast<std::int16_t>((static_cast<int>(*p) - 128) * 256);
          p += 1;
        } else if (pcmBits == 16) {
          std::int16_t v;
          std::memcpy(&v, p, 2);  // little-endian hosts only, as the WAV writer
          reinterpret_cast<std::int16_t*>(frame_->extended_data[c])[at + i] = v;
          p += 2;
        } else {
          // 24 bits in the top of 32, as FFmpeg's ALAC encoder takes them.
          const std::uint32_t v = static_cast<std::uint32_t>(p[0]) << 8 |
                                  static_cast<std::uint32_t>(p[1]) << 16 |
                                  static_cast<std::uint32_t>(p[2]) << 24;
          // The sign lands in the top bit and the low byte stays zero: FF FF FF, which is -1,
          // becomes 0xFFFFFF00, or -256.
          reinterpret_cast<std::int32_t*>(frame_->extended_data[c])[at + i] =
              static_cast<std::int32_t>(v);
          p += 3;
        }
      }
    }
  }

  // Sends the filled part of the frame, stamped with the samples sent before it: full frames of
  // 1024 get 0, 1024, 2048. Only Stop sends a shorter one, as the last.
  void SendFrame() {
    frame_->nb_samples = filled_;
    frame_->pts = samplesSent_;
    samplesSent_ += filled_;
    filled_ = 0;
    Drain(frame_.get());
    // av_frame_make_writable sizes a new buffer by this count, so it has to be the full size again
    // before the next fill.
    frame_->nb_samples = frameSize_;
  }

  // Sends a frame (null: the end) and writes every packet it gives.
  void Drain(AVFrame* frame) {
    // The codec does not refuse a frame for want of output space, because each call reads packets
    // until none is left.
    if (const int r = avcodec_send_frame(codec_.get(), frame); r < 0) {
      Fail("encoding failed", r);
      return;
    }
    for (;;) {
      const int r = avcodec_receive_packet(codec_.get(), packet_.get());
      // EAGAIN asks for the next frame; EOF ends the flush started by a null frame.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        Fail("encoding failed", r);
        return;
      }
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      const int w = av_write_frame(format_.get(), packet_.get());
      // Before the check, so the packet is released on both paths and can be used again.
      av_packet_unref(packet_.get());
      if (w < 0) {
        Fail("cannot write the file", w);
        return;
      }
    }
  }

  EncoderSetup setup_;
  M4aSetup m4a_;
  std::string path_;
  std::unique_ptr<FileDescriptor> file_;
  // Empty when fstat failed; a failed start then leaves the file where it is.
  std::optional<FileIdentity> created_;
  OutputContextPtr format_;
  CustomIoPtr io_;
  ffmpeg::CodecContextPtr codec_;
  ffmpeg::FramePtr frame_;
  ffmpeg::PacketPtr packet_;
  // Owned by format_ and gone once that is freed.
  AVStream* stream_ = nullptr;
  int bits_ = 16;
  int frameSize_ = 1024;
  // Samples per channel already in frame_; below frameSize_ whenever Encode returns without a
  // failure.
  int filled_ = 0;
  std::int64_t samplesSent_ = 0;
  std::vector<std::uint8_t> pcm_;

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> full_;
  std::vector<std::vector<float>> free_;
  // Blocks made so far, including those waiting in free_; it never goes down.
  std::size_t blocksInUse_ = 0;
  bool closed_ = false;
  // Set and read on the caller's side only; the worker is told to end through closed_.
  bool active_ = false;
  bool failed_ = false;  // worker thread only until joined
  std::string errorText_;
};

}  // namespace

std::unique_ptr<Encoder> StartM4aFileEncoder(const std::string& path, const EncoderSetup& setup,
                                             const M4aSetup& m4a, std::string* error) {
  auto encoder = std::make_unique<M4aFileEncoder>(setup, m4a);
  if (!encoder->Start(path, error)) return nullptr;
  return encoder;
}

}  // namespace tonmeld::audio
