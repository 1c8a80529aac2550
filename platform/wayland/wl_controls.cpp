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

#include "forms.h"
#include "progressbar.h"
#include "wl_clipboard.h"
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

// The X11 build's boxes around the classic face grey, as its toolkit shades
// them: an up box (light outside and in, shadow inside, black outside) for
// a button at rest, a down box (the same greys the other way round) for a
// pressed button and for an edit.
constexpr TColor kEdgeLight = 0xF8F7F6;
constexpr TColor kEdgeMidLight = 0xE3E0DB;
constexpr TColor kEdgeShadow = 0xABA497;
constexpr TColor kEdgeMidShadow = 0xC4BFB5;

void UpFrame(TCanvas& canvas, const TRect& r) { Frame(canvas, r, kEdgeLight, clBlack, kEdgeMidLight, kEdgeShadow); }
void DownFrame(TCanvas& canvas, const TRect& r) { Frame(canvas, r, kEdgeShadow, kEdgeLight, clBlack, kEdgeMidShadow); }

class ButtonPeer : public TPeer {
 public:
  explicit ButtonPeer(TButton* owner) : TPeer(owner), button_(owner) { Focusable = true; }
  void Paint() override {
    const int w = button_->Width, h = button_->Height;
    TCanvas& canvas = canvas_;
    canvas.Brush->Color = button_->Color;
    canvas.FillRect(Rect(0, 0, w, h));
    if (down_)
      DownFrame(canvas, Rect(0, 0, w, h));
    else
      UpFrame(canvas, Rect(0, 0, w, h));
    const AnsiString caption = button_->Caption;
    if (!caption.IsEmpty()) {
      // A caption wider than the face is drawn a size smaller, down to 3/4.
      TFont font;
      font.Assign(*button_->Font);
      font.FullSize = true;
      const int room = w - 4 - 2 * std::max(1, h / 20);
      const int size = font.PixelSize();
      while (InkWidth(font, caption) > room && -font.Height > size * 3 / 4) font.Height += 1;
      canvas.Font->Assign(font);
      canvas.Brush->Style = bsClear;
      // Centred, and where it is when pressed too, as on X11.
      canvas.TextOut((w - AdvanceWidth(font, caption)) / 2, (h - FontHeight(font)) / 2, caption);
      canvas.Brush->Style = bsSolid;
    }
    if (button_->Focused()) {
      // The focus frame as X11 shows it: the pixels of one checkerboard
      // colour along a rectangle just inside the box.
      canvas.Brush->Color = clBlack;
      const int right = w - 4, bottom = h - 4;
      auto dot = [&](int x, int y) {
        if ((x + y) % 2 == 0) canvas.FillRect(Rect(x, y, x + 1, y + 1));
      };
      for (int x = 2; x <= right; ++x) dot(x, 2), dot(x, bottom);
      for (int y = 3; y < bottom; ++y) dot(2, y), dot(right, y);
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
    DownFrame(canvas, Rect(0, 0, w, h));
    const TFont font = TextFont();
    canvas.Font->Assign(font);
    const int text_h = FontHeight(font);
    const int top = (h - text_h) / 2;
    canvas.Brush->Style = bsClear;
    canvas.TextOut(kTextLeft, top, AnsiString(Text));
    canvas.Brush->Style = bsSolid;
    if (edit_->Focused()) {
      const int x = kTextLeft + (Cursor ? AdvanceWidth(font, AnsiString(Text.substr(0, Cursor))) : 0);
      canvas.Brush->Color = clBlack;
      canvas.FillRect(Rect(x, top, x + 1, top + text_h));
    }
  }
  bool Pointer(const TInput& input, int x, int) override {
    if (!input.Pressed || input.Button != BTN_LEFT) return true;
    // The cursor goes to the character boundary nearest the click.
    const TFont font = TextFont();
    size_t best = 0;
    int best_d = 1 << 30;
    for (size_t i = 0; i <= Text.size(); ++i) {
      const int at = kTextLeft + (i ? AdvanceWidth(font, AnsiString(Text.substr(0, i))) : 0);
      if (std::abs(at - x) < best_d) best_d = std::abs(at - x), best = i;
    }
    Cursor = best;
    Changed();
    return true;
  }
  bool Key(const TInput& input) override {
    // The clipboard keys. The edit has no selection: a copy takes its whole text.
    const bool ctrl_only = input.Ctrl && !input.Alt && !input.Shift;
    if ((ctrl_only && (input.Keysym == XKB_KEY_c || input.Keysym == XKB_KEY_C)) ||
        (ctrl_only && input.Keysym == XKB_KEY_Insert)) {
      CopyToClipboard(AnsiString(Text));
      return true;
    }
    if ((ctrl_only && (input.Keysym == XKB_KEY_v || input.Keysym == XKB_KEY_V)) ||
        (input.Shift && !input.Ctrl && !input.Alt && input.Keysym == XKB_KEY_Insert)) {
      edit_->PasteFromClipboard();
      return true;
    }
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
  // Where the text starts: a pixel inside the frame, as on X11.
  static constexpr int kTextLeft = 3;
  TFont TextFont() const {
    TFont font;
    font.Assign(*edit_->Font);
    font.FullSize = true;
    return font;
  }
  TEdit* edit_;
  TControlCanvas canvas_{edit_};
};

EditPeer* EditOf(TPeer* peer) { return static_cast<EditPeer*>(peer); }

// The static text's and the bar's peer: a window of its own.
class OwnWindowPeer : public TPeer {
 public:
  explicit OwnWindowPeer(TControl* owner) : TPeer(owner) { OwnWindow = true; }
};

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
    if (sized) {
      peer_->Own->Resize(width, height, Color);
      peer_->Damaged = true;
    }
    // A new position shows with the form's next commit; a new size changes
    // what the scroll bars cut off.
    if (moved || (sized && peer_->Window->HasBars())) peer_->Window->PlaceOwn(peer_);
  } else if (peer_) {
    peer_->Damaged = true;
  }
}

void TControl::Update() { form_->Update(); }

void TControl::Invalidate() { peer_->Damaged = true; }

TRect TControl::WindowRect() const {
  const wayland::TFormWindow* window = form_ ? form_->window_ : nullptr;
  const int x = window ? window->ScrollX : 0, y = window ? window->ScrollY : 0;
  return Rect(left_ - x, top_ - y, left_ - x + width_, top_ - y + height_);
}

bool TControl::SetFocus() {
  if (!peer_->Focusable) return false;
  peer_->Window->SetFocus(peer_);
  return true;
}

bool TControl::Focused() const { return peer_->Window && peer_->Window->Focus() == peer_; }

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
  const TRect at = owner_->WindowRect();
  surface.OriginX = at.Left;
  surface.OriginY = at.Top;
  surface.Clip = Intersect(at, window->View());
  return true;
}

// ---- TLabel

TLabel::TLabel(TForm* form) : TTextControl(form) {
  Adopt(new TPeer(this));
  paints_alone_ = true;
}

void TLabel::TextChanged() {
  if (FormBuilt()) FitToText();
  Invalidate();
}

void TLabel::BoundsChanging() {
  // The area the label leaves is painted again, background and what lies there.
  if (peer_->Window) peer_->Window->Expose(WindowRect());
}

// ---- TStaticText

TStaticText::TStaticText(TForm* form) : TTextControl(form) { Adopt(new OwnWindowPeer(this)); }

void TStaticText::TextChanged() {
  if (FormBuilt()) FitToText();
  Update();
}

void TStaticText::Update() { peer_->UpdateOwn(); }

// ---- TButton

TButton::TButton(TForm* form) : TTextControl(form) { Adopt(new ButtonPeer(this)); }

void TButton::ApplySettings(const TControlSettings& settings) { TControl::ApplySettings(settings); }

void TButton::TextChanged() { Invalidate(); }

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
  std::string text = wayland::ClipboardText();
  // Trailing line ends and other control characters go; no typing can put
  // them into a one-line edit.
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20) text.pop_back();
  EditOf(peer_)->Insert(text);
  EditOf(peer_)->Changed();
}

int TEdit::MaxLength() const { return EditOf(peer_)->MaxLength; }

void CopyToClipboard(const AnsiString& text) { wayland::SetClipboardText(text.str()); }

// ---- TBevel

TBevel::TBevel(TForm* form) : TControl(form) { Adopt(new TPeer(this)); }

// ---- TPaintBox

TPaintBox::TPaintBox(TForm* form) : TControl(form) {
  Adopt(new TPeer(this));
  paints_alone_ = true;
}

// ---- TProgressBar

TProgressBar::TProgressBar(TForm* form) : TControl(form) { Adopt(new OwnWindowPeer(this)); }

void TProgressBar::UpdateFill(int fill) {
  if (!peer_->Own) return;  // painted whole when shown
  // Both parts of the inside are painted: one damage rectangle for all of
  // it, which the two fills' own add nothing to, so that the next commits
  // find it covered and copy none of it twice.
  peer_->Own->Drawable().AddDamage(Rect(1, 1, Width - 1, Height - 1));
  PaintFill(fill);  // the frame stays; only the inside changes
  CountPaint();
  peer_->Own->Commit();
}

void TProgressBar::Update() { peer_->UpdateOwn(); }

}  // namespace ui
