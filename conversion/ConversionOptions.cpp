#include "conversion/ConversionOptions.h"

#include "conversion/OutputNaming.h"

namespace tonmeld {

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
  settings.WriteSampleRate(Options.SampleRate ? *Options.SampleRate : Stored.ReadSampleRate());
  settings.WriteBitDepth(Options.BitDepth ? *Options.BitDepth : Stored.ReadBitDepth());
  settings.WriteDither(Options.Dither ? *Options.Dither : Stored.ReadDither());
  settings.WriteChannels(Options.Channels ? *Options.Channels : Stored.ReadChannels());
  settings.WriteReplayGain(Options.ReplayGain ? *Options.ReplayGain : Stored.ReadReplayGain());
  settings.WriteNormalizeLoudness(Options.NormalizeLoudness ? *Options.NormalizeLoudness
                                                            : Stored.ReadNormalizeLoudness());
  settings.WriteTargetLoudness(Options.TargetLoudness ? *Options.TargetLoudness
                                                      : Stored.ReadTargetLoudness());
  // Cleaned as the run cleans a stored pattern: the settings would not
  // take a pattern holding a line break at all.
  settings.WriteFileNamePattern(Options.NamePattern
                                    ? RemoveIllegalFileNameChars(*Options.NamePattern)
                                    : Stored.ReadFileNamePattern());

  TConversionRequest& request = setup.Request;
  request.OutputFormat =
      Options.Format ? OutputFormatNumber(*Options.Format) : Stored.ReadOutputFormat();
  if (Options.OutputFolder) {
    request.ToSourceFolder = false;
    request.OutputFolder = *Options.OutputFolder;
  } else {
    request.ToSourceFolder = Stored.ReadDirAsSource() || Stored.ReadDir().empty();
    request.OutputFolder = Stored.ReadDir();
  }
  if (Options.Equalizer) {
    request.Gains = Options.Equalizer->Gains;
    request.Preamp = Options.Equalizer->Preamp;
  } else {
    Stored.ReadEqualizer(request.Preamp, request.Gains);
  }
  return setup;
}

}  // namespace tonmeld
