/*
 * Drives the preview player over the source list. PlayCurrent opens the current row's file or
 * resumes the one already held; FileEnded comes back through the event loop and calls PlayCurrent
 * again for the row after FPlayIndex. FShown is the whole-second position that jumps start from,
 * and RefreshPosition sets it again from the player. Shutdown has to run before the object goes,
 * because the player's callback holds this.
 */
#include "session/Transport.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "player/PlayerUnit.h"
#include "session/SourceRows.h"

namespace tonmeld {

namespace {

constexpr int kJumpSeconds = 5;

}  // namespace

TTransport::TTransport(TPlayer& Player, TSourceRows& Rows,
                       std::function<void(const std::string&)> ReportError, QObject* Parent)
    : QObject(Parent), FPlayer(Player), FRows(Rows), FReportError(std::move(ReportError)) {
  // The layer's notification thread: nothing but a post to this thread.
  FPlayer.OnPlayEnd = [this](TPlayer&, HSTREAM ended) {
    QMetaObject::invokeMethod(
        this, [this, ended] { FileEnded(ended); }, Qt::QueuedConnection);
  };
}

TTransport::~TTransport() { Shutdown(); }

void TTransport::Shutdown() {
  // Set first: an end that is already queued to this thread still arrives after OnPlayEnd is
  // cleared, and FileEnded drops it by this flag.
  FShutDown = true;
  // Stop waits for an end notification that runs; none comes afterwards.
  FPlayer.Stop();
  FPlayer.OnPlayEnd = nullptr;
}

void TTransport::SetState(TPlayState State) {
  FState = State;
  if (State == psStopped) {
    FShown = 0;
    emit PositionShown({});
  }
  emit StateChanged();
}

void TTransport::PlayCurrent() {
  if (FRows.Count() == 0) return;
  if (FRows.CurrentRow() < 0) FRows.MoveCurrentRow(0, TRowMove::Select);
  const int index = FRows.CurrentRow();
  const std::string path = FRows.PathAt(index);
  SetState(psPlaying);
  try {
    // The file the player holds goes on: a row further down with the same
    // path does not restart it.
    if (FPlayer.GetFileName() != path) {
      // Set before the file opens, so after a failed open HasNext and HasPrevious count from the
      // row that failed.
      FPlayIndex = index;
      FPlayer.OpenFile(path);
      FLength = std::max(0, static_cast<int>(std::trunc(FPlayer.GetLength())));
      FShown = 0;
      RefreshPosition();
    }
    FPlayer.Play();
  } catch (...) {
    SetState(psStopped);
    throw;
  }
  emit PlaybackStarted();
  // SetState told its listeners before the file was open; this second notice lets them read the
  // new PlayIndex and Length.
  emit StateChanged();
}

void TTransport::PlayPause() {
  if (FPlayer.IsPlaying())
    Pause();
  else
    PlayCurrent();
}

void TTransport::Pause() {
  FPlayer.Pause();
  // With no active stream there is nothing to pause, and the state stays as it was.
  if (FPlayer.IsActive()) SetState(psPaused);
}

void TTransport::Stop() {
  FPlayer.Stop();
  SetState(psStopped);
}

void TTransport::PlayRow(int Row) {
  if (!FRows.Has(Row)) return;
  Stop();
  FRows.MoveCurrentRow(Row, TRowMove::Select);
  PlayCurrent();
}

double TTransport::Volume() const { return FPlayer.Volume(); }

void TTransport::SetVolume(double Volume) {
  const double before = FPlayer.Volume();
  FPlayer.SetVolume(Volume);
  if (FPlayer.Volume() != before) emit VolumeChanged();
}

bool TTransport::HasNext() const { return FRows.Has(FPlayIndex + 1); }

bool TTransport::HasPrevious() const { return FPlayIndex > 0 && FRows.Has(FPlayIndex - 1); }

void TTransport::Jump(int Seconds, bool ShowPlayed) {
  // The callers pass no negative value, which the cast would turn into a huge one. With a length
  // of 200 and 198 shown, Forward sends 203 to the player while the bar stops at 200.
  FPlayer.SetPosition(static_cast<DWORD>(Seconds));
  // The bar holds only places within the file.
  FShown = std::clamp(Seconds, 0, FLength);
  TShownPosition shown;
  shown.Bar = FShown;
  if (ShowPlayed) shown.Played = Seconds;
  emit PositionShown(shown);
  emit PositionJumped();
}

void TTransport::Rewind() {
  if (FState == psStopped) return;
  Jump(std::max(0, FShown - kJumpSeconds), false);
}

void TTransport::Forward() {
  if (FState == psStopped) return;
  Jump(FShown + kJumpSeconds, false);
}

void TTransport::SeekTo(double Seconds) {
  if (FState == psStopped) return;
  Jump(std::clamp(static_cast<int>(std::trunc(Seconds)), 0, FLength), true);
}

void TTransport::SetPositionTo(int Seconds) {
  // A negative place leaves the player alone, yet the shown position becomes 0.
  if (Seconds >= 0) FPlayer.SetPosition(static_cast<DWORD>(Seconds));
  FShown = std::clamp(Seconds, 0, FLength);
  emit PositionJumped();
}

TShownPosition TTransport::RefreshPosition() {
  TShownPosition shown;
  const double seconds = FPlayer.GetPosition();
  const bool active = FPlayer.IsActive();
  if (seconds > 0) {
    const int whole = static_cast<int>(std::trunc(seconds));
    // The length is cut to whole seconds too, so min keeps the bar within it.
    shown.Bar = active ? std::min(whole, FLength) : 0;
    shown.Played = whole;
  }
  if (FLength > 0 && active) shown.Total = FLength;
  FShown = shown.Bar;
  emit PositionShown(shown);
  return shown;
}

void TTransport::FileEnded(HSTREAM Ended) {
  // Posted before the user stopped or moved on: not the open stream's end.
  if (FShutDown || Ended == 0 || Ended != FPlayer.Channel()) return;
  emit EndReached();
  RefreshPosition();
  const int next = FPlayIndex + 1;
  if (!FRows.Has(next)) {
    SetState(psStopped);
    return;
  }
  FRows.MoveCurrentRow(next, TRowMove::Select);
  try {
    // Runs from the event loop, where no caller could take the exception. PlayCurrent has already
    // set the stopped state by then, and no further row is tried.
    PlayCurrent();
  } catch (const std::exception& e) {
    if (FReportError) FReportError(e.what());
  } catch (...) {
    if (FReportError) FReportError("Unknown error");
  }
}

}  // namespace tonmeld
