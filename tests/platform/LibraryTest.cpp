// The layer's life cycle, handles and error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioLibrary.h"
#include "tests/platform/LayerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SoundDevice.h"

namespace tonmeld::test {
namespace {

// Checks the audio layer from the outside, calling it and comparing return values, error codes and
// decoded bytes. Lifecycle tests start and stop the layer themselves, while those on Handles
// expect it to be running when their body begins. The error code is state shared by the calls of
// one thread, and successful calls reset it too, so the tests read it straight after the call it
// belongs to. Where output matters, a reference is decoded or computed first and the bytes under
// test are compared with it.
constexpr QWORD kBadQword = static_cast<QWORD>(-1);
// Failure values of calls with unsigned results: -1 wraps to the largest value, which leaves 0
// free as a valid length, position or byte count.
constexpr DWORD kBadDword = static_cast<DWORD>(-1);

// Tests that start and end the layer themselves.
class Lifecycle : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a layer or plugin left behind cannot reach the next test.
  // The results are ignored because many tests have already freed the layer.
  void TearDown() override {
    BASS_Free();
    BASS_PluginFree(0);
  }
};

TEST_F(Lifecycle, InitAcceptsTheNoSoundAndTheDefaultDevice) {
  for (const int device : {0, -1}) {
    SCOPED_TRACE("device " + std::to_string(device));
    // Each pass must end with BASS_Free, or the next BASS_Init would fail with BASS_ERROR_ALREADY.
    const bool started = BASS_Init(device, 44100, 0, nullptr, nullptr);
    // The default device needs a sound device, which the test command starts.
    if (!started && device == -1)
      TONMELD_FAIL_OR_SKIP("no sound device: BASS_Init(-1) failed with "
                           << ErrorName(BASS_ErrorGetCode()));
    ASSERT_TRUE(started) << ErrorName(BASS_ErrorGetCode());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    // Decoding works on either.
    const DWORD h = Open(Opener::Stream, Fixture(Kind::Wav16), BASS_STREAM_DECODE);
    // Only an EXPECT, so that a failed open still reaches the BASS_Free at the end of the pass.
    EXPECT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
    std::int16_t buffer[256];
    // The full 512 bytes must come back: 128 frames of 16-bit stereo at 4 bytes each.
    EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer), sizeof buffer);
    EXPECT_TRUE(BASS_Free());
  }
}

TEST_F(Lifecycle, InitTwiceIsRefusedAndUnknownDevicesFail) {
  // A refused device must leave the layer unstarted, otherwise the BASS_Init on device 0 below
  // would fail as a second start.
  EXPECT_FALSE(BASS_Init(5, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
  EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_Free());
  // The refused second BASS_Init must not count as a start: one BASS_Free ends the layer, and the
  // next has nothing to end.
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST_F(Lifecycle, EveryOpenerNeedsAnInitialisedLayer) {
  // The music opener gets the module and the others the WAV, so the missing layer is the reason
  // for the failure and not an unsuitable file.
  const auto& wav = Fixture(Kind::Wav16);
  const auto& mod = Fixture(Kind::Module);
  for (int round = 0; round < 2; ++round) {
    // Round 0: before any BASS_Init; round 1: after BASS_Free.
    if (round == 1) {
      ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
      // Freed again at once: this round shows that a layer which has run and ended refuses just
      // like one never started.
      ASSERT_TRUE(BASS_Free());
    }
    for (const Opener opener : kAllOpeners) {
      SCOPED_TRACE(std::string(OpenerName(opener)) + (round ? " after free" : " before init"));
      EXPECT_EQ(Open(opener, opener == Opener::Music ? mod : wav, BASS_STREAM_DECODE), 0u);
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT) << ErrorName(BASS_ErrorGetCode());
    }
    // A dummy stream reads no file, yet it needs the layer as well.
    EXPECT_EQ(BASS_StreamCreate(44100, 2, 0, STREAMPROC_DUMMY, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  }
}

TEST_F(Lifecycle, FreeReleasesEveryChannel) {
  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
  // Mixes file streams of three formats, a module and a dummy stream, since BASS_Free has to
  // release all of these kinds.
  std::vector<DWORD> handles;
  for (const Kind kind : {Kind::Wav16, Kind::Mp3Cbr, Kind::Vorbis})
    handles.push_back(Open(Opener::Stream, Fixture(kind), BASS_STREAM_DECODE));
  handles.push_back(Open(Opener::Music, Fixture(Kind::Module), BASS_STREAM_DECODE));
  handles.push_back(BASS_StreamCreate(44100, 2, BASS_SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr));
  for (const DWORD h : handles) ASSERT_NE(h, 0u);
  // Half decoded, to leave decoder state behind.
  std::vector<std::uint8_t> buffer(10000);
  BASS_ChannelGetData(handles[0], buffer.data(), 10000);
  BASS_ChannelGetData(handles[1], buffer.data(), 10000);

  ASSERT_TRUE(BASS_Free());
  // Started again so that the old handles are tried against a running layer: a new start must not
  // bring them back to life.
  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
  for (const DWORD h : handles) {
    SCOPED_TRACE("handle " + std::to_string(h));
    BASS_CHANNELINFO info{};
    EXPECT_FALSE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // The list includes the module's handle; once released it is as unknown to BASS_StreamFree as
    // the streams are.
    EXPECT_FALSE(BASS_StreamFree(h));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
}

class Handles : public LayerTest {};

TEST_F(Handles, FreeingTwiceFails) {
  const DWORD stream = Open(Opener::Stream, Fixture(Kind::Wav16), BASS_STREAM_DECODE);
  const DWORD music = Open(Opener::Music, Fixture(Kind::Module), BASS_STREAM_DECODE);
  const DWORD dummy = BASS_StreamCreate(44100, 2, 0, STREAMPROC_DUMMY, nullptr);
  ASSERT_TRUE(stream && music && dummy) << ErrorName(BASS_ErrorGetCode());
  // Pairs each handle with the opener that FreeChannel needs; the dummy stream is released as a
  // stream although no opener made it.
  const struct {
    DWORD handle;
    Opener opener;
  } cases[] = {{stream, Opener::Stream}, {music, Opener::Music}, {dummy, Opener::Stream}};
  for (const auto& c : cases) {
    SCOPED_TRACE("handle " + std::to_string(c.handle));
    EXPECT_TRUE(FreeChannel(c.opener, c.handle));
    // The successful free has to reset the code, so the BASS_ERROR_HANDLE read below can only come
    // from the second free.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_FALSE(FreeChannel(c.opener, c.handle));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
  EXPECT_FALSE(BASS_StreamFree(0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// The calls signal failure in different ways: an all-ones value, FALSE or a negative number of
// seconds. IsActive has no failure value, as BASS_ACTIVE_STOPPED is also an ordinary answer, so
// there the error code makes the difference.
TEST_F(Handles, EveryChannelCallRejectsAnUnknownHandle) {
  const DWORD freed = Open(Opener::Stream, Fixture(Kind::Wav16), BASS_STREAM_DECODE);
  ASSERT_TRUE(BASS_StreamFree(freed));
  // Each call returns whether it failed the way an unknown handle must.
  const std::pair<const char*, std::function<bool(DWORD)>> calls[] = {
      {"GetLength", [](DWORD h) { return BASS_ChannelGetLength(h, BASS_POS_BYTE) == kBadQword; }},
      {"GetPosition",
       [](DWORD h) { return BASS_ChannelGetPosition(h, BASS_POS_BYTE) == kBadQword; }},
      {"SetPosition", [](DWORD h) { return !BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE); }},
      {"GetInfo",
       [](DWORD h) {
         BASS_CHANNELINFO info{};
         return !BASS_ChannelGetInfo(h, &info);
       }},
      {"GetData",
       [](DWORD h) {
         std::uint8_t buffer[64];
         return BASS_ChannelGetData(h, buffer, sizeof buffer) == kBadDword;
       }},
      {"Seconds2Bytes", [](DWORD h) { return BASS_ChannelSeconds2Bytes(h, 1.0) == kBadQword; }},
      {"Bytes2Seconds", [](DWORD h) { return BASS_ChannelBytes2Seconds(h, 4) < 0; }},
      {"IsActive", [](DWORD h) { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }},
      {"StreamFree", [](DWORD h) { return !BASS_StreamFree(h); }},
      {"MusicFree", [](DWORD h) { return !BASS_MusicFree(h); }},
  };
  // Covers the null handle, one that was valid until just now, an arbitrary number and the largest
  // DWORD, 4294967295.
  for (const DWORD h : {DWORD{0}, freed, DWORD{12345}, ~DWORD{0}}) {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(name) + " on handle " + std::to_string(h));
      EXPECT_TRUE(call(h));
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << ErrorName(BASS_ErrorGetCode());
    }
  }
}

TEST_F(Handles, ChannelsOfOneFileAreIndependent) {
  const auto& file = Fixture(Kind::Wav16);
  const DWORD a = Open(Opener::Stream, file, BASS_STREAM_DECODE);
  const DWORD b = Open(Opener::Stream, file, BASS_STREAM_DECODE);
  const DWORD c = Open(Opener::Stream, file, BASS_STREAM_DECODE);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  // 40000 bytes are 10000 frames of 16-bit stereo. Reading them moves only this channel, so the
  // next one must still stand at 0.
  const std::vector<std::uint8_t> first = ReadBytes(a, 40000);
  EXPECT_EQ(BASS_ChannelGetPosition(b, BASS_POS_BYTE), 0u);
  // Freed before the other two are read: if they shared a decoder or file state with this channel,
  // their reads would break here.
  ASSERT_TRUE(BASS_StreamFree(a));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of both vectors.
  EXPECT_TRUE(ReadBytes(b, 40000) == first);
  EXPECT_TRUE(ReadBytes(c, 40000) == first);
}

TEST_F(Handles, InfoDescribesTheStream) {
  const struct {
    DWORD freq, chans, flags;
  } cases[] = {{44100, 2, 0}, {48000, 1, BASS_SAMPLE_FLOAT}, {8000, 6, BASS_STREAM_DECODE}};
  for (const auto& c : cases) {
    const HSTREAM h = BASS_StreamCreate(c.freq, c.chans, c.flags, STREAMPROC_DUMMY, nullptr);
    ASSERT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, c.freq);
    EXPECT_EQ(info.chans, c.chans);
    // Masked to the two flags the cases use, so other bits the layer may report do not matter.
    EXPECT_EQ(info.flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE), c.flags);
    EXPECT_EQ(info.ctype, BASS_CTYPE_STREAM);
    EXPECT_TRUE(BASS_StreamFree(h));
  }
}

TEST_F(Handles, BytesAndSecondsConvertAtTheStreamsFrameSize) {
  LoadAllFormatPlugins();
  const struct {
    Kind kind;
    DWORD flags;
    // Sample rate times channels times sample size. For 16-bit stereo that is 44100 * 2 * 2 =
    // 176400; float doubles the sample size, and mono halves the frame.
    QWORD bytesPerSecond;
  } cases[] = {
      {Kind::Wav16, 0, 44100 * 4},
      {Kind::Wav24, BASS_SAMPLE_FLOAT, 44100 * 8},
      {Kind::Ape, 0, 44100 * 2},  // mono
      {Kind::Ape, BASS_SAMPLE_FLOAT, 44100 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.kind).name);
    const DWORD h = Open(Opener::Stream, Fixture(c.kind), BASS_STREAM_DECODE | c.flags);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.0), c.bytesPerSecond);
    // Half a second is 22050 whole frames at 44100 Hz, so the expected value needs no rounding to
    // a frame.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 0.5), c.bytesPerSecond / 2);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 0.0), 0u);
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, c.bytesPerSecond * 2), 2.0);
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, 0), 0.0);
    // The length in seconds of the 1 s APE file and the fixture signal.
    const double seconds = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h, BASS_POS_BYTE));
    EXPECT_DOUBLE_EQ(seconds, c.kind == Kind::Ape ? 1.0 : kFixtureFrames / 44100.0);
  }
}

// A plain TEST without a fixture, because the layer must not be running for the first open to fail
// as expected.
TEST(ErrorCodes, AreKeptPerThread) {
  // No layer: every open fails with BASS_ERROR_INIT on this thread.
  EXPECT_EQ(Open(Opener::Stream, Fixture(Kind::Wav16), 0), 0u);
  ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  // Starts at a value that neither check below expects, so a result the thread never stored would
  // show.
  int other = -2;
  int otherAfter = -2;
  std::thread([&] {
    // Read before any other call on the new thread: it must see BASS_OK and not the failure
    // pending on the test's thread.
    other = BASS_ErrorGetCode();
    BASS_StreamFree(0);  // fails with BASS_ERROR_HANDLE
    otherAfter = BASS_ErrorGetCode();
  }).join();
  EXPECT_EQ(other, BASS_OK);
  EXPECT_EQ(otherAfter, BASS_ERROR_HANDLE);
  // Neither the other thread's reads nor its own failure may have changed the code kept here.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST_F(Handles, ASuccessfulCallClearsTheErrorCode) {
  EXPECT_EQ(Open(Opener::Stream, ScratchFile("missing.wav"), 0), 0u);
  ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  const DWORD h = Open(Opener::Stream, Fixture(Kind::Wav16), BASS_STREAM_DECODE);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // Sets a failure on purpose, so that the next lines show a mere query clearing the code, just as
  // an open does.
  BASS_StreamFree(0);
  ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_NE(BASS_ChannelGetLength(h, BASS_POS_BYTE), kBadQword);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
}

TEST_F(Handles, ChannelsDecodeInParallelThreads) {
  LoadAllFormatPlugins();
  const Kind kinds[] = {Kind::Flac16, Kind::Mp3Cbr, Kind::Vorbis, Kind::AacM4a};
  // Reference output, decoded one channel at a time before any thread starts.
  std::vector<std::vector<std::uint8_t>> alone;
  for (const Kind kind : kinds) {
    const DWORD h = Open(Opener::Stream, Fixture(kind), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    alone.push_back(ReadToEnd(h));
    BASS_StreamFree(h);
  }
  // Sized up front: each thread assigns only its own element, so no lock is needed and nothing
  // reallocates under a running thread.
  std::vector<std::vector<std::uint8_t>> together(std::size(kinds));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(kinds); ++i)
    threads.emplace_back([&, i] {
      const DWORD h =
          Open(Opener::Stream, Fixture(kinds[i]), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
      // Asks for 4096 bytes more than the reference holds, so surplus output at the end would show
      // up as a difference too.
      together[i] = ReadBytes(h, alone[i].size() + 4096);
      BASS_StreamFree(h);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(kinds); ++i)
    EXPECT_TRUE(together[i] == alone[i]) << Describe(kinds[i]).name;
}

TEST_F(Handles, FloatDspSettingRoundTrips) {
  // Ends on 0, which leaves the setting off after the test.
  for (const DWORD value : {DWORD{1}, DWORD{0}}) {
    EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_FLOATDSP, value));
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_FLOATDSP), value);
  }
}

// An encoder fed by BASS_Encode_Write takes what is written, in the format
// it was started with, and nothing of the channel's own blocks; a partial
// frame and an unknown handle are refused.
TEST_F(Handles, AWrittenEncoderTakesOnlyWhatIsWrittenInItsOwnFormat) {
  const DWORD h =
      Open(Opener::Stream, Fixture(Kind::Wav16), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  ASSERT_NE(h, 0u);
  TempDir dir;
  const std::string wav = dir.File("written.wav").string();
  // The PCM flag makes the encoder write a WAV file itself, and FP_16BIT turns the float samples
  // into 16-bit ones.
  const DWORD flags = BASS_ENCODE_PCM | BASS_ENCODE_FP_16BIT;
  // The three refused starts vary one argument each: an unknown channel, a rate of 0 and a channel
  // count of 0.
  EXPECT_EQ(TONMELD_Encode_StartWritten(h + 1000, wav.c_str(), flags, 48000, 1), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(TONMELD_Encode_StartWritten(h, wav.c_str(), flags, 0, 1), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_EQ(TONMELD_Encode_StartWritten(h, wav.c_str(), flags, 48000, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  const HENCODE encoder = TONMELD_Encode_StartWritten(h, wav.c_str(), flags, 48000, 1);
  ASSERT_NE(encoder, 0u) << ErrorName(BASS_ErrorGetCode());

  // Drained while the encoder is running, since blocks passing through the channel are what an
  // ordinary encoder would take.
  EXPECT_FALSE(ReadToEnd(h).empty());  // none of this reaches the encoder
  // A tenth of a second at 48000 Hz mono. Sample i is (i - 2400) / 32768, which float holds
  // exactly, so the 16-bit file must give back -2400 to 2399 without rounding.
  std::vector<float> ramp(4800);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(static_cast<int>(i) - 2400) / 32768;
  const auto bytes = static_cast<DWORD>(ramp.size() * sizeof(float));
  EXPECT_TRUE(BASS_Encode_Write(encoder, ramp.data(), bytes));
  EXPECT_FALSE(BASS_Encode_Write(encoder, ramp.data(), 6));  // a frame and a half
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  EXPECT_FALSE(BASS_Encode_Write(encoder + 1000, ramp.data(), bytes));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  // Given the channel's handle, the write reaches the encoder as well, so the ramp is in the file
  // a second time.
  EXPECT_TRUE(BASS_Encode_Write(h, ramp.data(), bytes));  // the channel's encoders
  EXPECT_TRUE(BASS_Encode_Stop(encoder));
  // Accepted but without effect, so the file must not grow by a third ramp.
  EXPECT_TRUE(BASS_Encode_Write(encoder, ramp.data(), bytes));  // dropped after the stop
  EXPECT_TRUE(BASS_Encode_GetResult(encoder, nullptr, nullptr, 0));
  BASS_StreamFree(h);

  const DWORD out = Open(Opener::Stream, dir.File("written.wav"), BASS_STREAM_DECODE);
  ASSERT_NE(out, 0u);
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(out, &info));
  EXPECT_EQ(info.freq, 48000u);
  EXPECT_EQ(info.chans, 1u);
  EXPECT_EQ(info.origres, 16u);
  const std::vector<std::int16_t> got = AsInt16(ReadToEnd(out));
  // Two accepted ramps make 9600 samples. The refused writes, the one after the stop and the
  // drained channel add nothing.
  ASSERT_EQ(got.size(), 2 * ramp.size());
  // The expected value repeats with the ramp: sample 4799 is 2399, and sample 4800 starts again at
  // -2400.
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], static_cast<int>(i % ramp.size()) - 2400) << i;
  BASS_StreamFree(out);
}

// The header an encoder fed by writes sends first: at the channel's rate
// exactly the header an encoder on the channel sends (so that outputs stay
// as they were), and at another rate a length no whole resampled channel
// passes (encoders drop what passes it).
TEST_F(Handles, AWrittenEncodersHeaderDeclaresTheChannelsLengthAtItsRate) {
  TempDir dir;
  // Starts an encoder through the given function and stops it before any audio is read or written,
  // so the returned file holds only what the encoder sends first.
  const auto header = [&](const char* name, std::function<HENCODE(DWORD, const char*)> start) {
    const DWORD h =
        Open(Opener::Stream, Fixture(Kind::Wav16), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    const std::string file = dir.File(name).string();
    // The encoder is a shell command whose cat copies its standard input to the file unchanged.
    // The single quotes keep the path in one piece.
    const std::string command = "/bin/sh -c \"cat > '" + file + "'\"";
    const HENCODE encoder = start(h, command.c_str());
    // An EXPECT because ASSERT macros return without a value, which a lambda returning a string
    // does not allow.
    EXPECT_NE(encoder, 0u) << ErrorName(BASS_ErrorGetCode());
    BASS_Encode_Stop(encoder);
    BASS_StreamFree(h);
    // Reading here relies on the stop having let cat finish the file.
    return ReadFile(dir.File(name));
  };
  const std::string tap = header("tap.raw", [](DWORD h, const char* command) {
    return BASS_Encode_Start(h, command, BASS_ENCODE_FP_16BIT, nullptr, nullptr);
  });
  const std::string same = header("same.raw", [](DWORD h, const char* command) {
    // The same rate and channel count as the WAV fixture, so the header must match the tap's byte
    // for byte.
    return TONMELD_Encode_StartWritten(h, command, BASS_ENCODE_FP_16BIT, 44100, 2);
  });
  const std::string faster = header("faster.raw", [](DWORD h, const char* command) {
    return TONMELD_Encode_StartWritten(h, command, BASS_ENCODE_FP_16BIT, 192000, 1);
  });
  // 44 bytes is the size of a plain PCM WAV header: 12 for RIFF, 24 for the format chunk and 8 for
  // the data chunk's start.
  ASSERT_EQ(tap.size(), 44u);
  EXPECT_EQ(same, tap);
  ASSERT_EQ(faster.size(), 44u);
  const auto dataBytes = [](const std::string& h) {
    std::uint32_t v = 0;
    // The data chunk's length is the little-endian 32-bit field at offset 40. It is copied in host
    // byte order, so the check assumes a little-endian machine.
    std::memcpy(&v, h.data() + 40, 4);
    return v;
  };
  // The channel count is the 16-bit field at offset 22. The explicit length 2 keeps the zero byte,
  // which would otherwise end the literal.
  EXPECT_EQ(faster.substr(22, 2), std::string("\x01\x00", 2));  // one channel
  const double frames = static_cast<double>(kFixtureFrames) * 192000 / 44100;
  // A mono 16-bit frame takes 2 bytes. Each 44100 source frames become 192000, and the extra frame
  // leaves room for a resampled length that is rounded up.
  EXPECT_GE(dataBytes(faster) / 2.0, frames + 1);
}

}  // namespace
}  // namespace tonmeld::test
