#include "tags/OutputTags.h"

#include <algorithm>
#include <array>

#include "common/Paths.h"
#include "tags/BasicTagCopy.h"
#include "tags/FullTags.h"

namespace tonmeld {
namespace {

// FLAC outputs: the encoder stored the eleven texts; the fields and pictures
// it has not are added in one rewrite, and only when there are any.
std::string TagFlacOutput(const TTagSource& Source, const std::string& Output, TOutputFormat,
                          const TTagOptions& Options) {
  if (!Options.Full) return {};
  return fulltags::AddFullTags(Source.File, Output, fulltags::TTarget::Flac,
                               Options.KeepSourceLoudness);
}

// MP3 outputs: an MP3 source's own ID3 tags byte for byte (the ID3v1 block in
// place, the ID3v2 tag in one rewrite); any other source an ID3v1 block from
// the channel's texts, in place, and the ID3v2.4 tag in one rewrite.
std::string TagMp3Output(const TTagSource& Source, const std::string& Output, TOutputFormat,
                         const TTagOptions& Options) {
  CopyTagsToOutput(Source.Channel, Source.File, Output);
  if (!Options.Full || IsMp3Source(Source.File)) return {};
  return fulltags::AddFullTags(Source.File, Output, fulltags::TTarget::Mp3,
                               Options.KeepSourceLoudness);
}

fulltags::TTarget ContainerOf(TOutputFormat Format) {
  if (Format == TOutputFormat::ofAac || Format == TOutputFormat::ofAlac)
    return fulltags::TTarget::Mp4;
  if (Format == TOutputFormat::ofWavPack) return fulltags::TTarget::Ape;
  return fulltags::TTarget::Ogg;
}

// Ogg, M4A and WavPack outputs: their encoders take no tags (opusenc's
// pictures would have to be files), so the finished file gets all of them,
// and the measured loudness values, in one rewrite in the container's own
// form.
std::string TagContainerOutput(const TTagSource& Source, const std::string& Output,
                               TOutputFormat Format, const TTagOptions& Options) {
  const fulltags::TTarget target = ContainerOf(Format);
  const TVorbisTag basic = TTagManager::ReadChannelTags(Source.Channel);
  const fulltags::TFields fields = {{"TITLE", basic.Title},
                                    {"ARTIST", basic.Artist},
                                    {"ALBUM", basic.Album},
                                    {"GENRE", basic.Genre},
                                    {"DATE", basic.Year},
                                    {"COMMENT", basic.Comment},
                                    {"TRACKNUMBER", basic.Track},
                                    {"COMPOSER", basic.Composer},
                                    {"COPYRIGHT", basic.Copyright},
                                    {"SUBTITLE", basic.Subtitle},
                                    {"ALBUMARTIST", basic.AlbumArtist}};
  return fulltags::WriteContainerTags(Source.File, Output, target, fields, Options.Full,
                                      Options.KeepSourceLoudness, Options.Gain);
}

std::string FlacGain(const std::filesystem::path& Output, TOutputFormat, const TGainTags& Gain,
                     bool dropOthers) {
  return gaintags::WriteFlac(Output, Gain, dropOthers);
}

std::string Id3Gain(const std::filesystem::path& Output, TOutputFormat, const TGainTags& Gain,
                    bool dropOthers) {
  return gaintags::WriteId3(Output, Gain, dropOthers);
}

std::string ContainerGain(const std::filesystem::path& Output, TOutputFormat Format,
                          const TGainTags& Gain, bool dropOthers) {
  switch (ContainerOf(Format)) {
    case fulltags::TTarget::Mp4:
      return gaintags::WriteMp4(Output, Gain, dropOthers);
    case fulltags::TTarget::Ape:
      return gaintags::WriteApe(Output, Gain, dropOthers);
    default:
      return gaintags::WriteOgg(Output, Gain, dropOthers);
  }
}

struct TTagRouteInfo {
  TTagRoute Route;
  // The encoder's command-line tag text from the source channel; null: none.
  std::string (*EncoderArguments)(DWORD Channel);
  // Tags written into the finished output; null: the output carries none.
  std::string (*TagFinishedOutput)(const TTagSource& Source, const std::string& Output,
                                   TOutputFormat Format, const TTagOptions& Options);
  // Loudness values written into the finished output in place, after its
  // tags; with dropOthers every other loudness value it holds goes (those
  // copied from the source). Null: the output carries none.
  std::string (*WriteGain)(const std::filesystem::path& Output, TOutputFormat Format,
                           const TGainTags& Gain, bool dropOthers);
  // TagFinishedOutput writes the measured values itself, in its rewrite
  // (it leaves out the source's where they no longer fit).
  bool TagsTakeGain = false;
};

constexpr std::array<TTagRouteInfo, 4> kRoutes = {{
    {TTagRoute::trFlacArguments, &TTagManager::GetFlacTagArguments, &TagFlacOutput, &FlacGain},
    {TTagRoute::trId3Copy, nullptr, &TagMp3Output, &Id3Gain},
    {TTagRoute::trNone, nullptr, nullptr, nullptr},
    {TTagRoute::trContainer, nullptr, &TagContainerOutput, &ContainerGain, true},
}};

// Row n holds route n.
static_assert(std::all_of(kRoutes.begin(), kRoutes.end(), [](const TTagRouteInfo& r) {
  return &r - kRoutes.data() == static_cast<int>(r.Route);
}));

const TTagRouteInfo& RouteOf(TOutputFormat Format) {
  return kRoutes[static_cast<std::size_t>(OutputFormatInfo(Format).TagRoute)];
}

}  // namespace

std::string EncoderTagArguments(DWORD Channel, TOutputFormat Format, const TTagOptions& Options) {
  const TTagRouteInfo& route = RouteOf(Format);
  if (!Options.Copy || !route.EncoderArguments) return {};
  return route.EncoderArguments(Channel);
}

std::string WriteOutputTags(const TTagSource& Source, const std::string& Output,
                            TOutputFormat Format, const TTagOptions& Options) {
  const TTagRouteInfo& route = RouteOf(Format);
  std::string problem;
  const bool tagsWritten = Options.Copy && route.TagFinishedOutput;
  if (tagsWritten) {
    try {
      problem = route.TagFinishedOutput(Source, Output, Format, Options);
    } catch (...) {
      problem = "tags left out";
    }
  }
  // Copied tags may hold the source's loudness values byte for byte (an MP3
  // source's ID3v2 tag): they go here, with the measured ones in the same
  // rewrite.
  const bool dropCopied = Options.Copy && !Options.KeepSourceLoudness;
  const bool gainWritten = tagsWritten && route.TagsTakeGain;
  if (route.WriteGain && !gainWritten && (dropCopied || !Options.Gain.Empty())) {
    const std::string gainProblem =
        route.WriteGain(PathFromUtf8(Output), Format, Options.Gain, dropCopied);
    if (!gainProblem.empty()) problem += (problem.empty() ? "" : "; ") + gainProblem;
  }
  return problem;
}

std::string WriteOutputGain(const std::string& Output, TOutputFormat Format,
                            const TGainTags& Gain) {
  const TTagRouteInfo& route = RouteOf(Format);
  if (!route.WriteGain || Gain.Empty()) return {};
  return route.WriteGain(PathFromUtf8(Output), Format, Gain, false);
}

std::string SourceAlbumKey(const std::string& SourceFile) {
  return gaintags::AlbumKeyOf(PathFromUtf8(SourceFile));
}

}  // namespace tonmeld
