// The controls a form is built from. Windowless controls (label, paint box,
// bevel) are drawn by their form's window; the static text and the progress
// bar own a window of their own and repaint themselves at once.
//
// Painting has three verbs, one name each:
// - Invalidate marks: a change marks what it touches as needing paint;
//   nothing is drawn yet. A label's caption does only this.
// - Update paints what is marked, now, before returning: TControl::Update
//   for the control's window (for a label, the form's pending areas), the
//   form's and the peers' own Update underneath.
// - Paint draws, unconditionally, what the control shows; the backend's
//   paint pass and Update call it. A progress bar's PaintFill and UpdateFill
//   are the same two verbs for its inside alone.
// Windowed controls (static text, progress bar) mark and Update in one step
// inside the change, so that each change shows at once.
// Readers from Qt or LibGUI: there update() marks and repaint() paints now;
// our Update paints now, like their repaint(), and Invalidate marks.
#pragma once

#include <functional>

#include "graphics.h"
#include "property.h"
#include "rtl.h"

namespace ui {

// The backend's object that shows a control (a toolkit widget on X11):
// opaque outside the backend.
class TPeer;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  AnsiString Name;
};

class TForm;

enum TAlignment { taLeftJustify, taRightJustify };
enum TBevelShape { bsTopLine, bsLeftLine };
enum TProgressBarOrientation { pbHorizontal, pbVertical };

// What a layout row may set on a control besides its bounds and text.
struct TControlSettings {
  int FontHeight = -11;
  TFontStyle FontStyle = TFontStyle::Regular;
  TAlignment Alignment = taLeftJustify;
  bool AutoSize = true;
  bool WordWrap = false;
  int MaxLength = 0;  // 0: unlimited
  TBevelShape Shape = bsTopLine;
  TProgressBarOrientation Orientation = pbHorizontal;
  bool Smooth = false;
  int Min = 0, Max = 100, Step = 1;
};

class TControl : public TComponent {
  int GetLeft() const { return left_; }
  int GetTop() const { return top_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Bounds in the form's client area, at the current scale.
  ReadOnlyProperty<int, TControl, &TControl::GetLeft> Left{this};
  ReadOnlyProperty<int, TControl, &TControl::GetTop> Top{this};
  ReadOnlyProperty<int, TControl, &TControl::GetWidth> Width{this};
  ReadOnlyProperty<int, TControl, &TControl::GetHeight> Height{this};
  TFont* const Font = &font_;
  TColor Color = clBtnFace;
  int TabOrder = -1;  // -1: not a tab stop

  void SetBounds(int left, int top, int width, int height);
  // The three paint verbs (see the top of this file): marks, paints what is
  // marked now, draws now.
  void Invalidate();
  virtual void Update();
  virtual void Paint() {}

  // Where the control is shown now, in its window's coordinates: its
  // bounds moved by the client area's scroll position.
  TRect WindowRect() const;
  // Gives the control the keyboard focus; false when it takes none.
  bool SetFocus();
  bool Focused() const;

  // Called after each paint of the control; for instrumentation only.
  std::function<void(TControl*)> AfterPaint;
  unsigned PaintCount() const { return paints_; }
  TForm* Form() const { return form_; }
  // Whether the control is shown in a window of its own (static text,
  // progress bar: a child X window on X11, a subsurface on Wayland) rather
  // than drawn by the form's window.
  bool HasOwnWindow() const { return own_window_ != nullptr; }
  // The backend's object that shows the control; opaque outside it.
  TPeer* Peer() const { return peer_; }

 protected:
  // What the form calls while it builds, paints and closes; the platform's own.
  friend class TForm;
  friend class TControlCanvas;
  virtual void ApplySettings(const TControlSettings& settings);
  virtual void SetLayoutText(const AnsiString&) {}
  virtual void SetEvent(TNotifyEvent) {}
  // Whether Tab stops at the control, in TabOrder.
  virtual bool TabStop() const { return false; }
  // Frees what the control's drawing holds on its window; the form calls it
  // before the window goes away.
  virtual void ReleaseWindow() {}
  // Sizes an auto-sized control to its text. While the form is being built
  // its fonts may still be loading: then the form does it for every control
  // in one pass once they are ready, and a text change only stores the text.
  virtual void FitToText() {}
  bool FormBuilt() const;

 protected:
  explicit TControl(TForm* form);
  void Adopt(TPeer* peer);  // makes the peer part of the form's client area
  void CountPaint();  // after each Paint: PaintCount and AfterPaint
  // The control's rectangle is about to change: the area it leaves must be
  // painted again by whoever lies beneath.
  virtual void BoundsChanging() {}
  // The size without the property's indirection, for per-cycle paths.
  int PixelWidth() const { return width_; }
  int PixelHeight() const { return height_; }

  TForm* form_;
  TPeer* peer_ = nullptr;
  TPeer* own_window_ = nullptr;  // the peer, when it is a window of its own
  // Paint can draw it outside the toolkit's pass, straight onto the form's
  // window: the form's Update then paints it alone.
  bool paints_alone_ = false;
  TFont font_;

 private:
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  unsigned paints_ = 0;
};

// A control's canvas. For a windowless control it draws straight onto the
// form's window, in the control's coordinates, clipped to the control and to
// the visible client area; for a windowed one, onto its own window.
class TControlCanvas : public TCanvas {
 public:
  explicit TControlCanvas(const TControl* owner) : owner_(owner) {}

 protected:
  bool Target(TSurface& surface) const override;

 private:
  const TControl* owner_;
};

// A control whose text is its caption (or, for an edit, its Text).
class TTextControl : public TControl {
 protected:
  void SetLayoutText(const AnsiString& text) override { SetText(text); }
  using TControl::TControl;
  AnsiString GetText() const { return text_; }
  // Does nothing when the text is unchanged; otherwise stores it, fits the
  // bounds when auto-sized and marks the control for repaint.
  void SetText(AnsiString text);
  virtual void TextChanged() = 0;
  // The caption's width in the control's font, measured at most once per
  // caption: a run that changes it every cycle needs it for sizing and again
  // for aligning.
  int CaptionWidth();

  AnsiString text_;

 private:
  int text_width_ = -1;  // of text_; -1: not measured yet
};

// Windowless, opaque text. A caption change shows at the next paint of the
// window, or at once through Update.
class TLabel : public TTextControl {
 public:
  explicit TLabel(TForm* form);
  Property<AnsiString, TTextControl, &TLabel::GetText, &TLabel::SetText> Caption{this};
  TAlignment Alignment = taLeftJustify;
  bool AutoSize = true;
  bool WordWrap = false;

  void Paint() override;

 protected:
  void ApplySettings(const TControlSettings& settings) override;
  void ReleaseWindow() override { canvas_.Detach(); }
  void TextChanged() override;
  void FitToText() override;
  void BoundsChanging() override;

 private:
  TControlCanvas canvas_{this};
};

// Windowed static text: repaints itself at once when its caption changes.
class TStaticText : public TTextControl {
 public:
  explicit TStaticText(TForm* form);
  Property<AnsiString, TTextControl, &TStaticText::GetText, &TStaticText::SetText> Caption{this};
  TAlignment Alignment = taLeftJustify;
  bool AutoSize = true;

  void Update() override;
  void Paint() override;

 protected:
  void ApplySettings(const TControlSettings& settings) override;
  bool TabStop() const override { return true; }
  void ReleaseWindow() override { canvas_.Detach(); }
  void TextChanged() override;
  void FitToText() override;

 private:
  TControlCanvas canvas_{this};
};

class TButton : public TTextControl {
 public:
  explicit TButton(TForm* form);
  Property<AnsiString, TTextControl, &TButton::GetText, &TButton::SetText> Caption{this};
  TNotifyEvent OnClick;

  void Click();  // what a press of the button does

 protected:
  void ApplySettings(const TControlSettings& settings) override;
  void SetEvent(TNotifyEvent handler) override { OnClick = std::move(handler); }
  bool TabStop() const override { return true; }
  void TextChanged() override;
};

// Single-line edit. MaxLength limits typing only; Text written by the
// program is taken whole.
class TEdit : public TControl {
  AnsiString GetText() const;
  void SetText(AnsiString text);

 public:
  explicit TEdit(TForm* form);
  Property<AnsiString, TEdit, &TEdit::GetText, &TEdit::SetText> Text{this};
  int MaxLength() const;
  // Inserts the clipboard's text at the cursor, as the user's paste does:
  // MaxLength applies.
  void PasteFromClipboard();

 protected:
  void ApplySettings(const TControlSettings& settings) override;
  void SetLayoutText(const AnsiString& text) override { SetText(text); }
  bool TabStop() const override { return true; }
};

// A lowered line along the top or the left of its rectangle.
class TBevel : public TControl {
 public:
  explicit TBevel(TForm* form);
  TBevelShape Shape = bsTopLine;
  void Paint() override;

 protected:
  void ApplySettings(const TControlSettings& settings) override;
  void ReleaseWindow() override { canvas_.Detach(); }

 private:
  TControlCanvas canvas_{this};
};

// Windowless drawing surface; draws nothing by itself.
class TPaintBox : public TControl {
 public:
  explicit TPaintBox(TForm* form);
  TCanvas* const Canvas = &canvas_;
  TNotifyEvent OnPaint;
  // Puts the paint box's font and colour on its canvas, then runs OnPaint.
  void Paint() override;

 protected:
  void ReleaseWindow() override { canvas_.Detach(); }
  void SetEvent(TNotifyEvent handler) override { OnPaint = std::move(handler); }

 private:
  TControlCanvas canvas_{this};
};

// Puts `text` on the clipboard, as the program's own.
void CopyToClipboard(const AnsiString& text);

}  // namespace ui
