// Decoding through libavformat/libavcodec, with libswresample turning every
// decoder's own sample layout into interleaved 16-bit or float frames.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/Paths.h"
#include "platform/decode/Decoder.h"
#include "platform/decode/TagCensus.h"
#include "platform/ffmpeg/Owners.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace tonmeld::audio {
namespace {

using ffmpeg::ChannelLayout;

void InitFfmpegOnce() {
  static std::once_flag once;
  // FFmpeg's own messages stay off the user's terminal; failures reach the
  // caller as error codes instead.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// ASF header objects that mark DRM-protected content. ASF stores a GUID's
// first three fields little-endian and its last eight bytes as written.
// 75B22630-668E-11CF-A6D9-00AA0062CE6C
constexpr std::array<std::uint8_t, 16> kAsfHeaderGuid = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// Content Encryption Object, 2211B3FB-BD23-11D2-B4B7-00A0C955FC6E
constexpr std::array<std::uint8_t, 16> kContentEncryptionGuid = {
    0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
// Extended Content Encryption Object, 298AE614-2622-4C17-B935-DAE07EE9289C
constexpr std::array<std::uint8_t, 16> kExtendedContentEncryptionGuid = {
    0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};

std::uint64_t ReadLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// True when the file is an ASF file whose header carries a content
// encryption object.
bool IsProtectedAsf(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::uint8_t head[30];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (!std::equal(kAsfHeaderGuid.begin(), kAsfHeaderGuid.end(), head)) return false;
  const std::uint64_t headerSize = ReadLe64(head + 16);
  std::uint64_t offset = 30;
  std::uint8_t object[24];
  while (offset + 24 <= headerSize) {
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(object), sizeof object)) return false;
    if (std::equal(kContentEncryptionGuid.begin(), kContentEncryptionGuid.end(), object) ||
        std::equal(kExtendedContentEncryptionGuid.begin(), kExtendedContentEncryptionGuid.end(),
                   object))
      return true;
    const std::uint64_t size = ReadLe64(object + 16);
    if (size < 24) return false;
    offset += size;
  }
  return false;
}

// Standard MIDI files and RIFF-wrapped ones: no synthesizer is part of the
// program, so these open nowhere, whatever a module loader would make of them.
bool IsMidi(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  if (std::memcmp(head, "MThd", 4) == 0) return true;
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0;
}

// The DSD samples per channel a DSF file's "fmt " chunk records (the 64-bit
// field 36 bytes into the chunk, which follows the 28-byte "DSD " chunk);
// 0 when the file has no such header. The data chunk is padded to whole
// blocks, so only this count says where the music ends.
std::uint64_t DsfSampleCount(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::uint8_t head[72];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
  if (std::memcmp(head, "DSD ", 4) != 0 || std::memcmp(head + 28, "fmt ", 4) != 0) return 0;
  return ReadLe64(head + 28 + 36);
}

class FfmpegDecoder final : public Decoder {
 public:
  OpenError Open(const OpenRequest& request);

  const StreamFormat& Format() const override { return format_; }
  std::int64_t LengthFrames() const override { return lengthFrames_; }
  bool LengthIsExact() const override { return lengthExact_; }
  std::size_t Read(void* out, std::size_t maxFrames) override;
  bool AtEnd() override;
  bool SeekFrame(std::int64_t frame) override;
  const TagList& Tags() const override { return tags_; }

 private:
  OpenError OpenOnce(const OpenRequest& request, bool fromHeader);
  void Close();
  bool DecodeMore();
  bool ConvertFrame();
  bool SetUpResampler();
  void ResetDecodeState();
  bool SeekFromStart(std::int64_t frame);
  bool SeekTo(std::int64_t frame);
  bool DiscardUpTo(std::int64_t currentFrame, std::int64_t target);

  OpenRequest request_;
  ffmpeg::IoContextPtr io_;
  ffmpeg::FormatContextPtr format_ctx_;
  ffmpeg::CodecContextPtr codec_;
  ffmpeg::PacketPtr packet_;
  ffmpeg::FramePtr frame_;
  ffmpeg::ResamplerPtr swr_;
  ChannelLayout outLayout_;
  // What the resampler was set up for.
  ChannelLayout swrInLayout_;
  int swrInFormat_ = -1;
  int swrInRate_ = 0;

  AVStream* stream_ = nullptr;
  StreamFormat format_;
  TagList tags_;
  std::int64_t lengthFrames_ = 0;
  bool lengthExact_ = false;
  std::int64_t startTs_ = 0;    // the stream's first timestamp, in its time base
  std::int64_t position_ = 0;   // frame index of the next frame Read hands out
  std::int64_t endFrame_ = -1;  // where the source's music ends, when decoding goes past it

  // Converted frames not yet handed out.
  std::vector<std::uint8_t> pending_;
  std::size_t pendingOffset_ = 0;  // in frames
  std::size_t pendingFrames_ = 0;
  std::int64_t pendingStart_ = 0;  // frame index of the last converted block, when located
  std::int64_t locatedPts_ = 0;    // that block's timestamp, in the stream's time base
  std::int64_t frameGrid_ = 0;     // block size located positions snap to; 0 for none
  bool locate_ = false;            // next converted block must report its frame index
  bool located_ = false;
  bool draining_ = false;
  bool eof_ = false;
  int errorRun_ = 0;
};

void FfmpegDecoder::Close() {
  swr_.reset();
  codec_.reset();
  format_ctx_.reset();  // custom I/O: closing the format leaves io_ to us
  io_.reset();
  stream_ = nullptr;
  swrInLayout_.Reset();
  swrInFormat_ = -1;
}

OpenError FfmpegDecoder::Open(const OpenRequest& request) {
  // Counted before FFmpeg reads them, which no callback of ours interrupts.
  if (CountFileTags(request.path).TooCostly()) return OpenError::Tags;
  // A measure may read the length from the header alone; where that is not
  // enough (or the file is odd in any way) the whole open decides, so both
  // open the same files with the same errors.
  if (request.measureOnly && OpenOnce(request, true) == OpenError::None) return OpenError::None;
  return OpenOnce(request, false);
}

// The first packet of MPEG audio is layer III: the demuxer names every MPEG
// audio stream MP3 until the stream information reads a frame header.
bool IsLayer3Frame(const AVPacket& packet) {
  return packet.size >= 4 && packet.data[0] == 0xFF && (packet.data[1] & 0xE0) == 0xE0 &&
         ((packet.data[1] >> 1) & 3) == 1;
}

OpenError FfmpegDecoder::OpenOnce(const OpenRequest& request, bool fromHeader) {
  Close();
  request_ = request;
  const std::string url = "file:" + request.path;  // never another protocol

  std::error_code ec;
  const auto fsPath = PathFromUtf8(request.path);
  if (!std::filesystem::is_regular_file(fsPath, ec)) return OpenError::FileOpen;

  AVIOContext* io = nullptr;
  if (avio_open(&io, url.c_str(), AVIO_FLAG_READ) < 0) return OpenError::FileOpen;
  io_.reset(io);

  if (IsMidi(request.path)) return OpenError::Format;
  if ((request.families & FamilyBit(FormatFamily::Wma)) && IsProtectedAsf(request.path))
    return OpenError::Protected;

  const AVInputFormat* inputFormat = nullptr;
  if (request.musicOnly) {
    inputFormat = av_find_input_format("libopenmpt");
    if (!inputFormat) return OpenError::Format;
  } else {
    // No file name: the content alone decides the format.
    if (av_probe_input_buffer2(io_.get(), &inputFormat, "", nullptr, 0, 0) < 0 || !inputFormat)
      return OpenError::Format;
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return OpenError::Memory;
  ctx->pb = io_.get();
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&ctx, url.c_str(), inputFormat, nullptr) < 0)
    return OpenError::Format;  // ctx is freed on failure
  format_ctx_.reset(ctx);
  // FLAC's STREAMINFO and an MP3's Xing or Info frame state the length; the
  // stream information would decode frames to learn what a measure does not
  // need (and what the codec's first frame tells below).
  const std::string_view formatName = inputFormat->name;
  fromHeader = fromHeader && (formatName == "flac" || formatName == "mp3");
  if (!fromHeader && avformat_find_stream_info(ctx, nullptr) < 0) return OpenError::Format;

  int index = -1;
  if (fromHeader) {
    // Without the stream information the best-stream choice finds none; these
    // formats hold one audio stream (an MP3's cover art is a video stream).
    for (unsigned i = 0; i < ctx->nb_streams && index < 0; ++i)
      if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
  } else {
    index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (index < 0) return OpenError::Format;
  stream_ = ctx->streams[index];
  ffmpeg::PacketPtr first;
  if (fromHeader) {
    if (stream_->duration == AV_NOPTS_VALUE || stream_->duration <= 0) return OpenError::Format;
    if (formatName == "mp3") {
      first.reset(av_packet_alloc());
      if (!first || av_read_frame(ctx, first.get()) < 0 || first->stream_index != index ||
          !IsLayer3Frame(*first))
        return OpenError::Format;
    }
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != index) ctx->streams[i]->discard = AVDISCARD_ALL;

  tags_.clear();
  for (const AVDictionary* dict : {ctx->metadata, stream_->metadata}) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)))
      tags_.emplace_back(entry->key, entry->value);
  }

  const AVCodecParameters* par = stream_->codecpar;
  const Classification cls = Classify(inputFormat->name, par->codec_id);
  if (cls.family == FormatFamily::None) return OpenError::Format;
  if (!(request.families & FamilyBit(cls.family))) {
    // A codec not enabled inside a container that is: the container's codec
    // error, as when no family knew that codec.
    const bool containerAccepted =
        cls.container != FormatFamily::None && (request.families & FamilyBit(cls.container));
    return containerAccepted ? OpenError::Codec : OpenError::Format;
  }
  if (!cls.codecKnown) return OpenError::Codec;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return OpenError::Codec;
  codec_.reset(avcodec_alloc_context3(codec));
  if (!codec_) return OpenError::Memory;
  if (avcodec_parameters_to_context(codec_.get(), par) < 0) return OpenError::Codec;
  codec_->pkt_timebase = stream_->time_base;
  if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return OpenError::Codec;
  if (first) {
    // MP3's rate and channels come with its first decoded frame.
    const ffmpeg::FramePtr frame(av_frame_alloc());
    if (!frame || avcodec_send_packet(codec_.get(), first.get()) < 0 ||
        avcodec_receive_frame(codec_.get(), frame.get()) < 0)
      return OpenError::Format;
  }

  int rate = par->sample_rate > 0 ? par->sample_rate : codec_->sample_rate;
  // The resampler takes DSD's decoded rate (its bit rate / 8) down to PCM.
  if (cls.family == FormatFamily::Dsd && rate > 0)
    rate = rate % 44100 == 0 ? kDsdPcmRate : kDsdPcmRate48;
  const int channels =
      par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : codec_->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0) return OpenError::Codec;

  outLayout_.Reset();
  if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels == channels)
    av_channel_layout_copy(&outLayout_.layout, &par->ch_layout);
  else
    av_channel_layout_default(&outLayout_.layout, channels);

  format_ = StreamFormat{};
  format_.rate = rate;
  format_.channels = channels;
  format_.sampleType = request.sampleType;
  format_.family = cls.family;
  format_.mpegLayer = cls.family == FormatFamily::Mpeg ? MpegLayer(par->codec_id) : 0;
  // A module is synthesised, not stored: it has no source resolution.
  if (cls.family != FormatFamily::Music && IsLosslessCodec(par->codec_id)) {
    int bits = codec_->bits_per_raw_sample;
    if (bits <= 0) bits = par->bits_per_raw_sample;
    if (bits <= 0) bits = par->bits_per_coded_sample;
    if (bits <= 0) bits = av_get_bits_per_sample(par->codec_id);
    if (bits <= 0) bits = av_get_bytes_per_sample(codec_->sample_fmt) * 8;
    format_.origres = bits;
    // This FFmpeg reads 32-bit FLAC headers but decodes no samples from
    // them: say so instead of presenting an empty stream.
    if (par->codec_id == AV_CODEC_ID_FLAC && bits > 24) return OpenError::Codec;
  } else if (cls.family == FormatFamily::Dsd) {
    format_.origres = kDsdPcmBits;
  }

  startTs_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
  const AVRational perFrame{1, rate};
  if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
    lengthFrames_ = av_rescale_q(stream_->duration, stream_->time_base, perFrame);
    // MPEG audio durations count the encoder delay that decoding skips.
    if (cls.family == FormatFamily::Mpeg && stream_->start_time != AV_NOPTS_VALUE &&
        stream_->start_time > 0)
      lengthFrames_ -= av_rescale_q(stream_->start_time, stream_->time_base, perFrame);
    lengthExact_ = IsLosslessCodec(par->codec_id);
  } else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    lengthFrames_ = av_rescale(ctx->duration, rate, AV_TIME_BASE);
    lengthExact_ = false;
  } else {
    lengthFrames_ = 0;
    lengthExact_ = false;
  }
  position_ = 0;
  endFrame_ = -1;
  if (cls.family == FormatFamily::Dsd && par->sample_rate > 0) {
    // The decoder's input rate is the DSD rate / 8.
    if (const std::uint64_t samples = DsfSampleCount(request.path)) {
      endFrame_ =
          av_rescale(static_cast<std::int64_t>(samples), rate, std::int64_t{par->sample_rate} * 8);
      lengthFrames_ = endFrame_;
      lengthExact_ = true;
    }
  }

  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) return OpenError::Memory;
  ResetDecodeState();
  if (request.measureOnly) return OpenError::None;  // reads nothing: no start to find
  // Positions count from the first decoded frame's timestamp, not the
  // stream's start: a decoder with a delay stamps its first output with a
  // later packet's time (WMA two packets on), which would put seeks early.
  frameGrid_ = 0;
  locate_ = true;
  if (DecodeMore() && located_) {
    startTs_ = locatedPts_;
    // Timestamps coarser than a sample (ASF counts milliseconds) only tell
    // which block is which; blocks of the first one's size then sit at its
    // multiples.
    if (av_cmp_q(stream_->time_base, perFrame) > 0)
      frameGrid_ = static_cast<std::int64_t>(pendingFrames_);
  }
  locate_ = false;
  located_ = false;
  return OpenError::None;
}

void FfmpegDecoder::ResetDecodeState() {
  pendingOffset_ = 0;
  pendingFrames_ = 0;
  locate_ = false;
  located_ = false;
  draining_ = false;
  eof_ = false;
  errorRun_ = 0;
}

bool FfmpegDecoder::SetUpResampler() {
  const AVFrame* f = frame_.get();
  const AVSampleFormat outFormat =
      format_.sampleType == SampleType::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;

  ChannelLayout in;
  if (f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_copy(&in.layout, &f->ch_layout);
  else
    av_channel_layout_default(&in.layout, f->ch_layout.nb_channels);

  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &outLayout_.layout, outFormat, format_.rate, &in.layout,
                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0)
    return false;
  swr_.reset(swr);
  if (swr_init(swr) < 0) {
    swr_.reset();
    return false;
  }
  swrInLayout_.Reset();
  av_channel_layout_copy(&swrInLayout_.layout, &in.layout);
  swrInFormat_ = f->format;
  swrInRate_ = f->sample_rate;
  return true;
}

// Converts frame_ into pending_. Returns false when the frame yields nothing.
bool FfmpegDecoder::ConvertFrame() {
  AVFrame* f = frame_.get();
  const bool sameInput =
      swr_ && f->format == swrInFormat_ && f->sample_rate == swrInRate_ &&
      (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
           ? f->ch_layout.nb_channels == swrInLayout_.layout.nb_channels
           : av_channel_layout_compare(&f->ch_layout, &swrInLayout_.layout) == 0);
  if (!sameInput && !SetUpResampler()) {
    av_frame_unref(f);
    return false;
  }
  const int capacity = swr_get_out_samples(swr_.get(), f->nb_samples);
  const std::size_t bytes =
      static_cast<std::size_t>(std::max(capacity, 0)) * format_.BytesPerFrame();
  if (pending_.size() < bytes) pending_.resize(bytes);
  std::uint8_t* out = pending_.data();
  const int got = swr_convert(swr_.get(), &out, capacity,
                              const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);

  if (locate_) {
    locate_ = false;
    const std::int64_t pts = f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
      located_ = true;
      locatedPts_ = pts;
      pendingStart_ = av_rescale_q(pts - startTs_, stream_->time_base, AVRational{1, format_.rate});
      if (frameGrid_ > 0)
        pendingStart_ = std::llround(static_cast<double>(pendingStart_) / frameGrid_) * frameGrid_;
    }
  }
  av_frame_unref(f);
  pendingOffset_ = 0;
  pendingFrames_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  return pendingFrames_ > 0;
}

bool FfmpegDecoder::DecodeMore() {
  if (eof_) return false;
  for (;;) {
    const int r = avcodec_receive_frame(codec_.get(), frame_.get());
    if (r == 0) {
      errorRun_ = 0;
      if (ConvertFrame()) return true;
      continue;
    }
    if (r == AVERROR_EOF) break;
    if (r != AVERROR(EAGAIN) && ++errorRun_ > 64) break;  // hopelessly damaged data
    if (draining_) {
      if (r == AVERROR(EAGAIN)) break;
      continue;
    }
    if (av_read_frame(format_ctx_.get(), packet_.get()) < 0) {
      draining_ = true;
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == stream_->index) {
      // A damaged packet is skipped; decoding goes on with the next one.
      avcodec_send_packet(codec_.get(), packet_.get());
    }
    av_packet_unref(packet_.get());
  }
  // Flush whatever the resampler still holds (only when rates differed).
  if (swr_ && swr_get_delay(swr_.get(), format_.rate) > 0) {
    const int capacity = swr_get_out_samples(swr_.get(), 0);
    const std::size_t bytes = static_cast<std::size_t>(capacity) * format_.BytesPerFrame();
    if (pending_.size() < bytes) pending_.resize(bytes);
    std::uint8_t* out = pending_.data();
    const int got = swr_convert(swr_.get(), &out, capacity, nullptr, 0);
    if (got > 0) {
      pendingOffset_ = 0;
      pendingFrames_ = static_cast<std::size_t>(got);
      return true;
    }
  }
  eof_ = true;
  return false;
}

std::size_t FfmpegDecoder::Read(void* out, std::size_t maxFrames) {
  if (request_.measureOnly) return 0;
  if (endFrame_ >= 0)
    maxFrames = std::min<std::size_t>(
        maxFrames, static_cast<std::size_t>(std::max<std::int64_t>(0, endFrame_ - position_)));
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t frameBytes = format_.BytesPerFrame();
  std::size_t done = 0;
  while (done < maxFrames) {
    if (pendingFrames_ == 0 && !DecodeMore()) break;
    const std::size_t n = std::min(pendingFrames_, maxFrames - done);
    std::memcpy(dst + done * frameBytes, pending_.data() + pendingOffset_ * frameBytes,
                n * frameBytes);
    pendingOffset_ += n;
    pendingFrames_ -= n;
    done += n;
  }
  position_ += static_cast<std::int64_t>(done);
  return done;
}

bool FfmpegDecoder::AtEnd() {
  if (request_.measureOnly) return true;
  if (endFrame_ >= 0 && position_ >= endFrame_) return true;
  return pendingFrames_ == 0 && !DecodeMore();
}

// Drops decoded frames until `target`; currentFrame is the index of the first
// pending frame.
bool FfmpegDecoder::DiscardUpTo(std::int64_t currentFrame, std::int64_t target) {
  while (currentFrame + static_cast<std::int64_t>(pendingFrames_) <= target) {
    currentFrame += static_cast<std::int64_t>(pendingFrames_);
    pendingFrames_ = 0;
    if (!DecodeMore()) return currentFrame == target;  // the target is the very end
  }
  const auto drop = static_cast<std::size_t>(target - currentFrame);
  pendingOffset_ += drop;
  pendingFrames_ -= drop;
  return true;
}

bool FfmpegDecoder::SeekFromStart(std::int64_t frame) {
  const OpenRequest request = request_;
  if (Open(request) != OpenError::None) return false;
  return DiscardUpTo(0, frame);
}

bool FfmpegDecoder::SeekFrame(std::int64_t frame) {
  if (request_.measureOnly) return false;
  if (frame < 0 || !SeekTo(frame)) return false;
  position_ = frame;
  return true;
}

bool FfmpegDecoder::SeekTo(std::int64_t frame) {
  const AVRational perFrame{1, format_.rate};
  // Lossy decoders need a run-in before the target to settle; lossless ones
  // are exact from their first frame.
  const std::int64_t runIn = format_.origres > 0 ? 0 : format_.rate / 4;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::int64_t back = runIn + (attempt == 0 ? 0 : (std::int64_t{format_.rate} << attempt));
    const std::int64_t seekFrame = std::max<std::int64_t>(0, frame - back);
    const std::int64_t ts = startTs_ + av_rescale_q(seekFrame, perFrame, stream_->time_base);
    if (avformat_seek_file(format_ctx_.get(), stream_->index, INT64_MIN, ts, ts, 0) < 0) break;
    avcodec_flush_buffers(codec_.get());
    swr_.reset();
    swrInFormat_ = -1;
    ResetDecodeState();
    locate_ = true;
    if (!DecodeMore()) {
      // Nothing after the seek point: fine only when the target is the end.
      if (frame == lengthFrames_ || frame == 0) return SeekFromStart(frame);
      break;
    }
    if (!located_) break;  // no timestamps: count from the start instead
    if (pendingStart_ > frame) {
      if (seekFrame == 0) break;
      continue;  // landed after the target: go further back
    }
    return DiscardUpTo(pendingStart_, frame);
  }
  return SeekFromStart(frame);
}

}  // namespace

OpenResult OpenFfmpegDecoder(const OpenRequest& request) {
  InitFfmpegOnce();
  auto decoder = std::make_unique<FfmpegDecoder>();
  if (const OpenError error = decoder->Open(request); error != OpenError::None)
    return {nullptr, error};
  return {std::move(decoder), OpenError::None};
}

}  // namespace tonmeld::audio
