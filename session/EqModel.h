// The equalizer setting the session plays and converts with, held as one
// value that a panel binds to: changed whole or a part at a time, with one
// notice for each change that is one.
#pragma once

#include <QObject>

#include "equalizer/EqSetting.h"

namespace tonmeld {

class TEqModel final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const TEqSetting& Value() const { return FValue; }

  // Gains and preamp are clamped to -15..15. A value equal to the one held
  // changes nothing and tells nothing.
  void Set(const TEqSetting& Value);
  // One band (0..14; others change nothing), the preamp, the switch.
  void SetBandGain(int Band, int Gain);
  void SetPreamp(int Gain);
  void SetEnabled(bool Enabled);
  // The gains and preamp of Levels, the switch as it is: a preset, a file,
  // a fitted correction, Zero All.
  void SetLevels(const TEqSetting& Levels);

 signals:
  void Changed(const TEqSetting& Before, const TEqSetting& Now);

 private:
  TEqSetting FValue;
};

}  // namespace tonmeld
