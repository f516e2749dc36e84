/*
 * Builds what a conversion run starts from: the request with its files, output place and
 * equalizer, the number of parallel workers, and a private set of settings for a run with its own
 * options. The choices reach the request by one path, whether they were set in a session or put
 * together from options over stored settings. ApplyConversionOptions yields both the choices,
 * which MakeRunRequest then copies, and the settings object that goes with them. Nothing here
 * keeps state between calls.
 */
#include "session/RunRequest.h"

#include <algorithm>

#include "conversion/BatchConversion.h"
#include "conversion/OutputNaming.h"
#include "conversion/PathPattern.h"

namespace tonmeld {

TConversionRequest MakeRunRequest(const TRunChoices& Choices, const TSourceList& List,
                                  const std::vector<std::size_t>* Rows) {
  TConversionRequest request;
  // This tells of the whole list, not of the selection: with rows in the list but an empty Rows,
  // ListEmpty is false while Files is empty.
  request.ListEmpty = List.Empty();
  // The same Rows goes to all three calls, so that paths, lengths and added folders describe the
  // same files. A null Rows takes the whole list.
  request.Files = Rows ? List.Paths(*Rows) : List.Paths();
  request.ByteLengths = Rows ? List.ByteLengths(*Rows) : List.ByteLengths();
  request.AddedFolders = Rows ? List.AddedFolders(*Rows) : List.AddedFolders();
  request.Eq = Choices.Eq;
  request.OutputFormat = Choices.OutputFormat;
  request.ToSourceFolder = Choices.ToSourceFolder;
  request.OutputFolder = Choices.OutputFolder;
  return request;
}

unsigned RunJobs(int Stored, std::size_t Files) {
  // Never more workers than files: a single file converts on the calling
  // thread as ever.
  const std::size_t asked = Stored <= 0 ? ProcessorCount() : static_cast<std::size_t>(Stored);
  // With 8 cores, Stored 0 and 3 files this gives 3; Stored 4 with 10 files gives 4. The inner max
  // keeps the upper bound at 1 when there are no files, since std::clamp needs its low bound not
  // to exceed its high one.
  return static_cast<unsigned>(std::clamp<std::size_t>(asked, 1, std::max<std::size_t>(1, Files)));
}

TConversionSetup ApplyConversionOptions(const TConfiguration& Stored,
                                        const TConversionOptions& Options) {
  TConversionSetup setup;
  // A settings object without a file name is never saved.
  setup.Settings = std::make_unique<TConfiguration>("");
  TConfiguration& settings = *setup.Settings;
  // A stored value is read only when no option replaces it: one that cannot
  // be read then stops nothing.
  settings.WriteBitRate(Options.BitRate ? *Options.BitRate : Stored.ReadBitRate());
  settings.WriteFlacCompressionLevel(Options.FlacLevel ? *Options.FlacLevel
                                                       : Stored.ReadFlacCompressionLevel());
  settings.WriteCopyMp3Tag(Options.CopyTags ? *Options.CopyTags : Stored.ReadCopyMp3Tag());
  settings.WriteFullTags(Options.FullTags ? *Options.FullTags : Stored.ReadFullTags());
  // The test is whether an option was given, not its value: a given 0 replaces a stored 44100.
  settings.WriteSampleRate(Options.SampleRate ? *Options.SampleRate : Stored.ReadSampleRate());
  settings.WriteBitDepth(Options.BitDepth ? *Options.BitDepth : Stored.ReadBitDepth());
  settings.WriteDither(Options.Dither ? *Options.Dither : Stored.ReadDither());
  settings.WriteChannels(Options.Channels ? *Options.Channels : Stored.ReadChannels());
  settings.WriteOpusBitRate(Options.OpusBitRate.value_or(Stored.ReadOpusBitRate()));
  settings.WriteVorbisQuality(Options.VorbisQuality.value_or(Stored.ReadVorbisQuality()));
  settings.WriteAacBitRate(Options.AacBitRate.value_or(Stored.ReadAacBitRate()));
  settings.WriteWavPackLevel(Options.WavPackLevel.value_or(Stored.ReadWavPackLevel()));
  settings.WriteMp3VbrQuality(Options.Mp3VbrQuality.value_or(Stored.ReadMp3VbrQuality()));
  settings.WriteReplayGain(Options.ReplayGain ? *Options.ReplayGain : Stored.ReadReplayGain());
  settings.WriteNormalizeLoudness(Options.NormalizeLoudness ? *Options.NormalizeLoudness
                                                            : Stored.ReadNormalizeLoudness());
  settings.WriteTargetLoudness(Options.TargetLoudness ? *Options.TargetLoudness
                                                      : Stored.ReadTargetLoudness());
  settings.WriteVerifyOutputs(Options.VerifyOutputs.value_or(Stored.ReadVerifyOutputs()));
  settings.WritePathPattern(Options.PathPattern ? CleanPathPattern(*Options.PathPattern)
                                                : Stored.ReadPathPattern());
  settings.WriteKeepFolderTree(Options.KeepFolderTree.value_or(Stored.ReadKeepFolderTree()));
  settings.WriteExistingOutput(Options.ExistingOutput.value_or(Stored.ReadExistingOutput()));
  settings.WriteCopyUnchanged(Options.CopyUnchanged.value_or(Stored.ReadCopyUnchanged()));
  // Cleaned as the run cleans a stored pattern: the settings would not
  // take a pattern holding a line break at all.
  settings.WriteFileNamePattern(Options.NamePattern
                                    ? RemoveIllegalFileNameChars(*Options.NamePattern)
                                    : Stored.ReadFileNamePattern());

  // Format, folder and equalizer go into the choices only; the settings object built above does
  // not receive them.
  TRunChoices& choices = setup.Choices;
  choices.OutputFormat =
      Options.Format ? OutputFormatNumber(*Options.Format) : Stored.ReadOutputFormat();
  if (Options.OutputFolder) {
    choices.ToSourceFolder = false;
    choices.OutputFolder = *Options.OutputFolder;
  } else {
    // A stored choice of one folder with no folder name still ends up as true here.
    choices.ToSourceFolder = Stored.ReadDirAsSource() || Stored.ReadDir().empty();
    choices.OutputFolder = Stored.ReadDir();
  }
  choices.Eq = Options.Equalizer ? *Options.Equalizer : Stored.ReadEqualizer();
  return setup;
}

}  // namespace tonmeld
