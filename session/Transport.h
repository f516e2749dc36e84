// The preview's transport over the source list: Play takes the current row
// (row 0 when none is current), the end of a file plays the next row or
// stops after the last one, Pause, Stop, seeking and the 5-second jumps,
// and the position as the display shows it, in whole seconds.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "platform/AudioLibrary.h"

namespace tonmeld {

class TPlayer;
class TSourceRows;

enum TPlayState { psPlaying, psPaused, psStopped };

// What the position display shows after a tick: the bar, and the time
// labels where they change.
struct TShownPosition {
  int Bar = 0;                // whole seconds
  std::optional<int> Played;  // the played time, when there is one to show
  std::optional<int> Total;   // the file's length, once it plays
};

class TTransport final : public QObject {
  Q_OBJECT

 public:
  // Errors of what the transport does on its own (the next row at the end
  // of a file) go to ReportError; the commands throw to their caller.
  TTransport(TPlayer& Player, TSourceRows& Rows,
             std::function<void(const std::string& Message)> ReportError,
             QObject* Parent = nullptr);
  ~TTransport() override;

  TPlayState State() const { return FState; }
  // The row whose file the player holds (-1 before the first play).
  int PlayIndex() const { return FPlayIndex; }
  TPlayer& Player() { return FPlayer; }
  const TPlayer& Player() const { return FPlayer; }
  // The open file's whole seconds: the end of the position bar.
  int Length() const { return FLength; }
  // The position the display shows, in whole seconds.
  int Shown() const { return FShown; }

  // Plays the current row (row 0, made current, when none is): the file
  // the player holds goes on where it is, another one is opened and plays
  // from its start. Nothing with an empty list. A file that does not play
  // leaves the transport stopped and throws.
  void PlayCurrent();
  // Pause while a file plays, PlayCurrent otherwise.
  void PlayPause();
  void Pause();
  // Frees the open file.
  void Stop();
  // Stops, makes the row current and plays it; a row that does not exist
  // is passed over.
  void PlayRow(int Row);
  // The row after (or before) the one playing, when there is one.
  bool HasNext() const;
  bool HasPrevious() const;

  // The preview's volume, 0 to 1 (see TPlayer::SetVolume); VolumeChanged
  // tells a change.
  double Volume() const;
  void SetVolume(double Volume);

  // Five seconds back or ahead of the shown position; nothing while
  // stopped. Back stops at 0; ahead is passed on as it is (the player
  // refuses a place past the end and goes on).
  void Rewind();
  void Forward();
  // To a place in whole seconds within the file, as the media player's
  // SetPosition and Seek ask; nothing while stopped.
  void SeekTo(double Seconds);
  // To the place the position bar was let go at (its keys or the mouse).
  void SetPositionTo(int Seconds);
  // The position from the player, as the display's tick shows it; told
  // through PositionShown as well.
  TShownPosition RefreshPosition();

  // For the preview player's end notification, on the window thread; an
  // end of a stream that is no longer the player's is ignored. Not after
  // Shutdown.
  void FileEnded(HSTREAM Ended);
  // No end is taken after this.
  void Shutdown();

 signals:
  // The play state or the open file changed.
  void StateChanged();
  // A file started or resumed: the position display runs from now on.
  void PlaybackStarted();
  // What the position display shows changed.
  void PositionShown(const TShownPosition& Position);
  // The position jumped (a seek, not the steady advance of playback).
  void PositionJumped();
  // The open file reached its end; the next row follows, if any.
  void EndReached();
  // The preview's volume changed.
  void VolumeChanged();

 private:
  void SetState(TPlayState State);
  // The player to Seconds, the display to its bar's place for it.
  void Jump(int Seconds, bool ShowPlayed);

  TPlayer& FPlayer;
  TSourceRows& FRows;
  std::function<void(const std::string&)> FReportError;
  TPlayState FState = psStopped;
  int FPlayIndex = -1;
  int FLength = 0;
  int FShown = 0;
  bool FShutDown = false;
};

}  // namespace tonmeld
