// The progress bar, in files of its own: the one control whose per-cycle
// path is arithmetic on a cached span rather than a drawing.
#pragma once

#include <cstdint>

#include "controls.h"

namespace ui {

// A smooth progress bar in a window of its own. It repaints at once when its
// filled part changes by at least one pixel, and not otherwise.
class TProgressBar : public TControl {
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetPosition() const { return position_; }
  int GetStep() const { return step_; }
  void SetMax(int value);
  // Inline: a run sets a position per cycle, and most change no pixel; those
  // lie in the span that shows the painted fill and need no arithmetic.
  void SetPosition(int value) {
    if (value == position_) return;
    position_ = value;
    if (value >= same_from_ && value <= same_to_) return;
    UpdateFill();
  }
  void SetStep(int value) { step_ = value; }
  TProgressBarOrientation GetOrientation() const { return orientation_; }
  void SetOrientation(TProgressBarOrientation value);

 public:
  explicit TProgressBar(TForm* form);
  ReadOnlyProperty<int, TProgressBar, &TProgressBar::GetMin> Min{this};
  Property<int, TProgressBar, &TProgressBar::GetMax, &TProgressBar::SetMax> Max{this};
  Property<int, TProgressBar, &TProgressBar::GetPosition, &TProgressBar::SetPosition> Position{this};
  Property<int, TProgressBar, &TProgressBar::GetStep, &TProgressBar::SetStep> Step{this};
  Property<TProgressBarOrientation, TProgressBar, &TProgressBar::GetOrientation, &TProgressBar::SetOrientation>
      Orientation{this};
  bool Smooth = false;

  void Update() override;
  // Length of the filled part in pixels for the current range and position.
  int FillLength() const {
    // The ends first, in 32 bits (position - min >= max - min holds exactly
    // when position >= max): most positions of a long run lie past Max or at
    // 0, and they need no division.
    if (position_ >= max_) return InnerLength();  // full, also for an empty range
    if (position_ <= min_) return 0;
    const int64_t range = static_cast<int64_t>(max_) - min_;
    const int64_t done = static_cast<int64_t>(position_) - min_;
    return static_cast<int>(done * InnerLength() / range);
  }
  void Paint() override;

 protected:
  void ApplySettings(const TControlSettings& settings) override;
  bool TabStop() const override { return true; }
  void ReleaseWindow() override { canvas_.Detach(); }

 private:
  int InnerLength() const {
    const int inner = (orientation_ == pbVertical ? PixelHeight() : PixelWidth()) - 2;
    return inner > 0 ? inner : 0;
  }
  // Paints the inside when its fill changed; else the picture stays as it is.
  void UpdateFill() {
    const int fill = FillLength();
    if (fill != painted_fill_) UpdateFill(fill);
  }
  void UpdateFill(int fill);
  void PaintFill(int fill);  // draws the inside only: the frame stays
  void BoundsChanging() override { ForgetSpan(); }
  // The positions that give the painted fill under the current range and size.
  void RememberSpan();
  void ForgetSpan() { same_from_ = 1, same_to_ = 0; }
  TControlCanvas canvas_{this};
  int min_ = 0, max_ = 100, position_ = 0, step_ = 1;
  TProgressBarOrientation orientation_ = pbHorizontal;
  int painted_fill_ = -1;  // what the screen shows; -1 before the first paint
  int64_t same_from_ = 1, same_to_ = 0;  // empty until the first paint
};

}  // namespace ui
