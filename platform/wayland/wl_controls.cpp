// The controls on Wayland: windowless ones draw into their form's picture,
// the static text and the progress bar into a subsurface each; buttons and
// edits draw their classic faces themselves and take the pointer and keys
// the form hands them.
#include "controls.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <string>
#include <vector>

#include "forms.h"
#include "progressbar.h"
#include "wl_window.h"

namespace ui {

namespace {

using wayland::TInput;

// A sunken or raised frame two pixels wide, as the classic look draws
// edits and buttons: `outer` and `inner` pairs of top-left / bottom-right colours.
void Frame(TCanvas& canvas, const TRect& r, TColor outer_tl, TColor outer_br, TColor inner_tl, TColor inner_br) {
  canvas.Brush->Color = outer_tl;
  canvas.FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1));
  canvas.FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom));
  canvas.Brush->Color = outer_br;
  canvas.FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
  canvas.FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
  canvas.Brush->Color = inner_tl;
  canvas.FillRect(Rect(r.Left + 1, r.Top + 1, r.Right - 1, r.Top + 2));
  canvas.FillRect(Rect(r.Left + 1, r.Top + 1, r.Left + 2, r.Bottom - 1));
  canvas.Brush->Color = inner_br;
  canvas.FillRect(Rect(r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1));
  canvas.FillRect(Rect(r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1));
}

constexpr TColor kDarkShadow = 0x404040;

class ButtonPeer : public TPeer {
 public:
  explicit ButtonPeer(TButton* owner) : TPeer(owner), button_(owner) { Focusable = true; }
  void Paint() override {
    const int w = button_->Width, h = button_->Height;
    TCanvas& canvas = canvas_;
    canvas.Brush->Color = button_->Color;
    canvas.FillRect(Rect(0, 0, w, h));
    if (down_)
      Frame(canvas, Rect(0, 0, w, h), kDarkShadow, clBtnHighlight, clBtnShadow, button_->Color);
    else
      Frame(canvas, Rect(0, 0, w, h), clBtnHighlight, kDarkShadow, button_->Color, clBtnShadow);
    const AnsiString caption = button_->Caption;
    if (!caption.IsEmpty()) {
      // A caption wider than the face is drawn a size smaller, down to 3/4.
      TFont font;
      font.Assign(*button_->Font);
      const int room = w - 4 - 2 * std::max(1, h / 20);
      const int size = font.PixelSize();
      while (InkWidth(font, caption) > room && -font.Height > size * 3 / 4) font.Height += 1;
      canvas.Font->Assign(font);
      canvas.Brush->Style = bsClear;
      const int shift = down_ ? 1 : 0;
      canvas.TextOut((w - AdvanceWidth(font, caption)) / 2 + shift, (h - wayland::FontHeight(font)) / 2 + shift, caption);
      canvas.Brush->Style = bsSolid;
    }
    if (button_->Focused()) {
      // The focus frame: a dotted line inside the face.
      canvas.Brush->Color = clBlack;
      for (int x = 4; x < w - 4; x += 2) {
        canvas.FillRect(Rect(x, 4, x + 1, 5));
        canvas.FillRect(Rect(x, h - 5, x + 1, h - 4));
      }
      for (int y = 4; y < h - 4; y += 2) {
        canvas.FillRect(Rect(4, y, 5, y + 1));
        canvas.FillRect(Rect(w - 5, y, w - 4, y + 1));
      }
    }
  }
  bool Pointer(const TInput& input, int x, int y) override {
    // Only the left button presses a button; the others must never start a test.
    if (input.Button != BTN_LEFT) return false;
    const bool inside = x >= 0 && y >= 0 && x < button_->Width && y < button_->Height;
    SetDown(input.Pressed);
    if (!input.Pressed && inside) button_->Click();
    return true;
  }
  bool Key(const TInput& input) override {
    if (input.Keysym == XKB_KEY_space || input.Keysym == XKB_KEY_Return || input.Keysym == XKB_KEY_KP_Enter) {
      button_->Click();
      return true;
    }
    return false;
  }
  void FocusChanged() override { button_->Invalidate(); }

 private:
  void SetDown(bool down) {
    if (down == down_) return;
    down_ = down;
    button_->Invalidate();
    button_->Update();
  }
  TButton* button_;
  TControlCanvas canvas_{button_};
  bool down_ = false;
};

class EditPeer : public TPeer {
 public:
  explicit EditPeer(TEdit* owner) : TPeer(owner), edit_(owner) { Focusable = true; }
  std::string Text;
  size_t Cursor = 0;
  int MaxLength = 0;

  void Paint() override {
    const int w = edit_->Width, h = edit_->Height;
    TCanvas& canvas = canvas_;
    canvas.Brush->Color = edit_->Color;
    canvas.FillRect(Rect(2, 2, w - 2, h - 2));
    Frame(canvas, Rect(0, 0, w, h), clBtnShadow, clBtnHighlight, kDarkShadow, clBtnFace);
    canvas.Font->Assign(*edit_->Font);
    const int text_h = wayland::FontHeight(*edit_->Font);
    const int top = (h - text_h) / 2;
    canvas.Brush->Style = bsClear;
    canvas.TextOut(4, top, AnsiString(Text));
    canvas.Brush->Style = bsSolid;
    if (edit_->Focused()) {
      const int x = 4 + (Cursor ? AdvanceWidth(*edit_->Font, AnsiString(Text.substr(0, Cursor))) : 0);
      canvas.Brush->Color = clBlack;
      canvas.FillRect(Rect(x, top, x + 1, top + text_h));
    }
  }
  bool Pointer(const TInput& input, int x, int) override {
    if (!input.Pressed || input.Button != BTN_LEFT) return true;
    // The cursor goes to the character boundary nearest the click.
    size_t best = 0;
    int best_d = 1 << 30;
    for (size_t i = 0; i <= Text.size(); ++i) {
      const int at = 4 + (i ? AdvanceWidth(*edit_->Font, AnsiString(Text.substr(0, i))) : 0);
      if (std::abs(at - x) < best_d) best_d = std::abs(at - x), best = i;
    }
    Cursor = best;
    Changed();
    return true;
  }
  bool Key(const TInput& input) override {
    switch (input.Keysym) {
      case XKB_KEY_BackSpace:
        if (Cursor > 0) Text.erase(--Cursor, 1);
        break;
      case XKB_KEY_Delete:
        if (Cursor < Text.size()) Text.erase(Cursor, 1);
        break;
      case XKB_KEY_Left:
        if (Cursor > 0) --Cursor;
        break;
      case XKB_KEY_Right:
        if (Cursor < Text.size()) ++Cursor;
        break;
      case XKB_KEY_Home:
        Cursor = 0;
        break;
      case XKB_KEY_End:
        Cursor = Text.size();
        break;
      default:
        // Printable text only; MaxLength binds typing.
        if (input.Ctrl || input.Alt || input.Text.empty() || static_cast<unsigned char>(input.Text[0]) < 0x20 ||
            input.Text[0] == 0x7F)
          return false;
        Insert(input.Text);
    }
    Changed();
    return true;
  }
  void Insert(const std::string& text) {
    std::string taken = text;
    if (MaxLength > 0) {
      const size_t room = Text.size() < static_cast<size_t>(MaxLength) ? MaxLength - Text.size() : 0;
      if (taken.size() > room) taken.resize(room);
    }
    Text.insert(Cursor, taken);
    Cursor += taken.size();
  }
  void FocusChanged() override { Changed(); }
  void Changed() {
    edit_->Invalidate();
    edit_->Update();
  }

 private:
  TEdit* edit_;
  TControlCanvas canvas_{edit_};
};

EditPeer* EditOf(TPeer* peer) { return static_cast<EditPeer*>(peer); }

// The static text's and the bar's peer: a window of its own.
class OwnWindowPeer : public TPeer {
 public:
  explicit OwnWindowPeer(TControl* owner) : TPeer(owner) { OwnWindow = true; }
};

// The program's own clipboard: what it copied, for its own pastes.
std::string& Clipboard() {
  static std::string text;
  return text;
}

}  // namespace

// ---- TControl

TControl::TControl(TForm* form) : form_(form) {}

TControl::~TControl() { delete peer_; }

void TControl::Adopt(TPeer* peer) {
  peer_ = peer;
  own_window_ = peer->OwnWindow ? peer : nullptr;
  peer->Window = form_->window_;
  form_->AdoptPeer(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  BoundsChanging();
  const bool moved = left != left_ || top != top_;
  const bool sized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (peer_ && peer_->Subsurface) {
    // A new position shows with the form's next commit.
    if (moved) {
      wl_subsurface_set_position(peer_->Subsurface, left, top);
      peer_->Window->Moved = true;
    }
    if (sized) {
      peer_->Own->Resize(width, height, Color);
      peer_->Damaged = true;
    }
  } else if (peer_) {
    peer_->Damaged = true;
  }
}

void TControl::Update() { form_->Update(); }

void TControl::Invalidate() { peer_->Damaged = true; }

TRect TControl::WindowRect() const { return Rect(left_, top_, left_ + width_, top_ + height_); }

bool TControl::SetFocus() {
  if (!peer_->Focusable) return false;
  peer_->Window->SetFocus(peer_);
  return true;
}

bool TControl::Focused() const { return peer_->Window && peer_->Window->Focus() == peer_; }

bool TControl::FormBuilt() const { return !form_->loading_; }

void TControl::CountPaint() {
  ++paints_;
  if (AfterPaint) AfterPaint(this);
}

void TTextControl::SetText(AnsiString text) {
  if (text == text_) return;
  text_ = std::move(text);
  text_width_ = -1;
  TextChanged();
}

int TTextControl::CaptionWidth() {
  if (text_width_ < 0) text_width_ = InkWidth(font_, text_);
  return text_width_;
}

bool TControlCanvas::Target(TSurface& surface) const {
  const TPeer* peer = owner_->Peer();
  if (!peer) return false;
  if (peer->OwnWindow) {
    if (!peer->Own) return false;
    surface.Drawable = wayland::HandleOf(&peer->Own->Drawable());
    surface.Clip = Rect(0, 0, owner_->width_, owner_->height_);
    return true;
  }
  const wayland::TFormWindow* window = peer->Window;
  if (!window || !window->Picture()) return false;
  surface.Drawable = wayland::HandleOf(&window->Picture()->Drawable());
  surface.OriginX = owner_->left_;
  surface.OriginY = owner_->top_;
  surface.Clip = Intersect(owner_->WindowRect(), Rect(0, 0, window->ClientWidth, window->ClientHeight));
  return true;
}

// ---- TLabel

TLabel::TLabel(TForm* form) : TTextControl(form) {
  Adopt(new TPeer(this));
  paints_alone_ = true;
}

void TLabel::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Alignment = settings.Alignment;
  AutoSize = settings.AutoSize;
  WordWrap = settings.WordWrap;
}

void TLabel::TextChanged() {
  if (FormBuilt()) FitToText();
  Invalidate();
}

void TLabel::FitToText() {
  if (!AutoSize || WordWrap) return;
  const int width = CaptionWidth();
  const int left = Alignment == taRightJustify ? Left + Width - width : Left();
  SetBounds(left, Top, width, wayland::FontHeight(font_));
}

void TLabel::BoundsChanging() {
  // The area the label leaves is painted again, background and what lies there.
  if (peer_->Window) peer_->Window->Expose(WindowRect());
}

namespace {

// Greedy word wrap at spaces; a word wider than the line stands alone.
std::vector<std::string> WrapLines(const TFont& font, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && InkWidth(font, AnsiString(joined)) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

void TLabel::Paint() {
  TCanvas& canvas = canvas_;
  canvas.Font->Assign(font_);
  canvas.Brush->Color = Color;
  const int w = Width, h = Height;
  const int line_height = wayland::FontHeight(font_);
  if (AutoSize && !WordWrap && CaptionWidth() == w && line_height == h) {
    // An auto-sized label is exactly its text's cell: one opaque text draw.
    canvas.TextOut(0, 0, text_, CaptionWidth());
  } else {
    canvas.FillRect(Rect(0, 0, w, h));
    canvas.Brush->Style = bsClear;
    if (WordWrap) {
      int y = 0;
      for (const std::string& line : WrapLines(font_, text_.str(), w)) {
        const AnsiString text(line);
        canvas.TextOut(Alignment == taRightJustify ? w - InkWidth(font_, text) : 0, y, text);
        y += line_height;
      }
    } else {
      canvas.TextOut(Alignment == taRightJustify ? w - CaptionWidth() : 0, 0, text_);
    }
    canvas.Brush->Style = bsSolid;
  }
  CountPaint();
}

// ---- TStaticText

namespace {
constexpr int kStaticTextBorder = 1;  // the classic border width; auto-size adds four of it
}

TStaticText::TStaticText(TForm* form) : TTextControl(form) { Adopt(new OwnWindowPeer(this)); }

void TStaticText::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Alignment = settings.Alignment;
  AutoSize = settings.AutoSize;
}

void TStaticText::TextChanged() {
  if (FormBuilt()) FitToText();
  Update();
}

void TStaticText::FitToText() {
  if (AutoSize)
    SetBounds(Left, Top, CaptionWidth() + 4 * kStaticTextBorder, wayland::FontHeight(font_) + 4 * kStaticTextBorder);
}

void TStaticText::Update() { peer_->UpdateOwn(); }

void TStaticText::Paint() {
  TCanvas& canvas = canvas_;
  canvas.Font->Assign(font_);
  canvas.Brush->Color = Color;
  canvas.FillRect(Rect(0, 0, Width, Height));
  if (!text_.IsEmpty()) {
    const int inset = 2 * kStaticTextBorder;
    const int x = Alignment == taRightJustify ? Width - inset - CaptionWidth() : inset;
    canvas.Brush->Style = bsClear;
    canvas.TextOut(x, inset, text_);
    canvas.Brush->Style = bsSolid;
  }
  CountPaint();
}

// ---- TButton

TButton::TButton(TForm* form) : TTextControl(form) { Adopt(new ButtonPeer(this)); }

void TButton::ApplySettings(const TControlSettings& settings) { TControl::ApplySettings(settings); }

void TButton::TextChanged() { Invalidate(); }

void TButton::Click() {
  // A click may run several timed tests (a run-all): one stoppable stretch
  // for all of them, so the busy cursor stays and Escape between two of
  // them still stops the rest.
  const TStoppableRun run(*form_);
  wayland::Dispatch(OnClick, this);
}

// ---- TEdit

TEdit::TEdit(TForm* form) : TControl(form) {
  Adopt(new EditPeer(this));
  Color = clWindow;
}

void TEdit::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  if (settings.MaxLength > 0) EditOf(peer_)->MaxLength = settings.MaxLength;
}

AnsiString TEdit::GetText() const { return AnsiString(EditOf(peer_)->Text); }

// The whole text, whatever MaxLength says: the limit binds typing only.
void TEdit::SetText(AnsiString text) {
  EditOf(peer_)->Text = text.str();
  EditOf(peer_)->Cursor = std::min(EditOf(peer_)->Cursor, EditOf(peer_)->Text.size());
  Invalidate();
}

void TEdit::PasteFromClipboard() {
  SetFocus();
  std::string text = Clipboard();
  // Trailing line ends and other control characters go; no typing can put
  // them into a one-line edit.
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20) text.pop_back();
  EditOf(peer_)->Insert(text);
  EditOf(peer_)->Changed();
}

int TEdit::MaxLength() const { return EditOf(peer_)->MaxLength; }

// Kept within the program: the Wayland data device is not spoken yet.
void CopyToClipboard(const AnsiString& text) { Clipboard() = text.str(); }

// ---- TBevel

TBevel::TBevel(TForm* form) : TControl(form) { Adopt(new TPeer(this)); }

// ---- TPaintBox

TPaintBox::TPaintBox(TForm* form) : TControl(form) {
  Adopt(new TPeer(this));
  paints_alone_ = true;
}

void TPaintBox::Paint() {
  Canvas->Font->Assign(font_);
  Canvas->Brush->Color = Color;
  wayland::Dispatch(OnPaint, this);
  CountPaint();
}

// ---- TProgressBar

TProgressBar::TProgressBar(TForm* form) : TControl(form) { Adopt(new OwnWindowPeer(this)); }

void TProgressBar::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  orientation_ = settings.Orientation;
  Smooth = settings.Smooth;
  min_ = settings.Min;
  max_ = settings.Max;
  step_ = settings.Step;
  ForgetSpan();
}

void TProgressBar::UpdateFill(int fill) {
  if (!peer_->Own) return;  // painted whole when shown
  PaintFill(fill);          // the frame stays; only the inside changes
  CountPaint();
  peer_->Own->Commit();
}

void TProgressBar::Update() { peer_->UpdateOwn(); }

void TProgressBar::PaintFill(int fill) {
  TCanvas& canvas = canvas_;
  const int inner_w = Width - 2, inner_h = Height - 2;
  // Both parts of the inside are painted: one damage rectangle for all of
  // it, which the two fills' own add nothing to, so that the next commits
  // find it covered and copy none of it twice.
  if (peer_->Own) peer_->Own->Drawable().AddDamage(Rect(1, 1, 1 + inner_w, 1 + inner_h));
  if (orientation_ == pbVertical) {
    canvas.Brush->Color = Color;
    canvas.FillRect(Rect(1, 1, 1 + inner_w, 1 + inner_h - fill));
    canvas.Brush->Color = clHighlight;
    canvas.FillRect(Rect(1, 1 + inner_h - fill, 1 + inner_w, 1 + inner_h));
  } else {
    canvas.Brush->Color = clHighlight;
    canvas.FillRect(Rect(1, 1, 1 + fill, 1 + inner_h));
    canvas.Brush->Color = Color;
    canvas.FillRect(Rect(1 + fill, 1, 1 + inner_w, 1 + inner_h));
  }
  painted_fill_ = fill;
  RememberSpan();
}

}  // namespace ui
