/*
 * Each change to the equalizer setting goes through Set: the part setters alter a copy and hand it
 * over, and the new value is stored before Changed goes out.
 */
#include "session/EqModel.h"

#include <utility>

namespace tonmeld {

void TEqModel::Set(const TEqSetting& Value) {
  // Clamped before comparing: with the preamp at 15, asking for 20 emits nothing.
  const TEqSetting now = Value.Clamped();
  if (now == FValue) return;
  const TEqSetting before = std::exchange(FValue, now);
  emit Changed(before, FValue);
}

void TEqModel::SetBandGain(int Band, int Gain) {
  if (Band < 0 || Band >= kEqBandCount) return;
  TEqSetting next = FValue;
  next.Gains[static_cast<std::size_t>(Band)] = Gain;
  Set(next);
}

void TEqModel::SetPreamp(int Gain) {
  TEqSetting next = FValue;
  next.Preamp = Gain;
  Set(next);
}

void TEqModel::SetEnabled(bool Enabled) {
  TEqSetting next = FValue;
  next.Enabled = Enabled;
  Set(next);
}

void TEqModel::SetLevels(const TEqSetting& Levels) { Set(FValue.WithLevels(Levels)); }

}  // namespace tonmeld
