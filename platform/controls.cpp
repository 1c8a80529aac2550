#include "controls.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <X11/Xft/Xft.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "forms.h"

namespace ui {

namespace {

Fl_Color FlColor(TColor color) {
  return fl_rgb_color(static_cast<uchar>(color >> 16), static_cast<uchar>(color >> 8), static_cast<uchar>(color));
}

// Peers are made outside any open FLTK group; the form adopts them.
struct NoCurrentGroup {
  NoCurrentGroup() { Fl_Group::current(nullptr); }
};

class LabelPeer : public Fl_Widget, NoCurrentGroup {
 public:
  explicit LabelPeer(TLabel* owner) : Fl_Widget(0, 0, 0, 0), owner_(owner) { clear_visible_focus(); }
  void draw() override { owner_->Paint(); }

 private:
  TLabel* owner_;
};

class BevelPeer : public Fl_Widget, NoCurrentGroup {
 public:
  explicit BevelPeer(TBevel* owner) : Fl_Widget(0, 0, 0, 0), owner_(owner) { clear_visible_focus(); }
  void draw() override { owner_->Paint(); }

 private:
  TBevel* owner_;
};

class PaintBoxPeer : public Fl_Widget, NoCurrentGroup {
 public:
  explicit PaintBoxPeer(TPaintBox* owner) : Fl_Widget(0, 0, 0, 0), owner_(owner) { clear_visible_focus(); }
  void draw() override { owner_->Paint(); }

 private:
  TPaintBox* owner_;
};

// A child X window that can paint itself at once, outside the event loop.
template <typename Owner>
class OwnWindowPeer : public Fl_Window, NoCurrentGroup {
 public:
  explicit OwnWindowPeer(Owner* owner) : Fl_Window(0, 0, 1, 1), owner_(owner) {
    end();
    box(FL_NO_BOX);  // Paint covers every pixel
    clear_visible_focus();
  }
  void draw() override { owner_->Paint(); }
  void FlushNow() {
    if (!shown() || !damage()) return;
    Fl_Window::flush();
    clear_damage();
  }

 private:
  Owner* owner_;
};

using StaticTextPeer = OwnWindowPeer<TStaticText>;
using ProgressBarPeer = OwnWindowPeer<TProgressBar>;

class ButtonPeer : public Fl_Button, NoCurrentGroup {
 public:
  explicit ButtonPeer(TButton* owner) : Fl_Button(0, 0, 0, 0) {
    callback([](Fl_Widget*, void* button) { static_cast<TButton*>(button)->Click(); }, owner);
  }
  int handle(int event) override {
    // A focused push button answers Enter as well as Space.
    if (event == FL_KEYBOARD && Fl::focus() == this &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
};

class EditPeer : public Fl_Input, NoCurrentGroup {
 public:
  EditPeer() : Fl_Input(0, 0, 0, 0) {}
};

}  // namespace

namespace detail {

int FltkFont(const TFont& font) {
  static const int regular = [] {
    static const std::string plain = std::string(" ") + WindowFontFamily();
    static const std::string bold = std::string("B") + WindowFontFamily();
    Fl::set_font(FL_FREE_FONT, plain.c_str());
    Fl::set_font(FL_FREE_FONT + 1, bold.c_str());
    return static_cast<int>(FL_FREE_FONT);
  }();
  return font.Style == TFontStyle::Bold ? regular + 1 : regular;
}

}  // namespace detail

// ---- TControl

TControl::TControl(TForm* form) : form_(form) {}

TControl::~TControl() = default;  // the form's window owns and deletes the peer

void TControl::Adopt(Fl_Widget* peer) {
  peer_ = peer;
  form_->AdoptPeer(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  BoundsChanging();
  // The peer's position includes the client area's scroll offset; move it by
  // the same amount our bounds move.
  const int x = peer_->x() + (left - left_);
  const int y = peer_->y() + (top - top_);
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  peer_->resize(x, y, width, height);
}

void TControl::Update() { form_->PaintPending(); }

void TControl::ApplySettings(const TControlSettings& settings) {
  font_.Height = settings.FontHeight;
  font_.Style = settings.FontStyle;
}

void TControl::Painted() {
  ++paints_;
  if (AfterPaint) AfterPaint(this);
}

void TTextControl::SetText(AnsiString text) {
  if (text == text_) return;
  text_ = std::move(text);
  TextChanged();
}

namespace {

int TextWidth(const TFont& font, const AnsiString& text) {
  XGlyphInfo extent;
  XftTextExtentsUtf8(fl_display, font.Face(), reinterpret_cast<const FcChar8*>(text.c_str()), text.Length(), &extent);
  return extent.xOff;
}

int TextHeight(const TFont& font) {
  const XftFont* face = font.Face();
  return face->ascent + face->descent;
}

void DrawText(const TFont& font, const AnsiString& text, int x, int y) {
  fl_font(detail::FltkFont(font), font.PixelSize());
  fl_color(FlColor(font.Color));
  fl_draw(text.c_str(), text.Length(), x, y + fl_height() - fl_descent());
}

}  // namespace

// ---- TLabel

TLabel::TLabel(TForm* form) : TTextControl(form) { Adopt(new LabelPeer(this)); }

void TLabel::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Alignment = settings.Alignment;
  AutoSize = settings.AutoSize;
  WordWrap = settings.WordWrap;
}

void TLabel::TextChanged() {
  if (AutoSize && !WordWrap) {
    const int width = TextWidth(font_, text_);
    const int left = Alignment == taRightJustify ? Left + Width - width : Left();
    SetBounds(left, Top, width, TextHeight(font_));
  }
  peer_->redraw();
}

void TLabel::BoundsChanging() {
  // The label leaves part of its old rectangle: the window paints that area
  // again (background and whatever lies there) at its next paint.
  if (Fl_Window* window = peer_->window())
    window->damage(FL_DAMAGE_EXPOSE, peer_->x(), peer_->y(), peer_->w(), peer_->h());
}

void TLabel::Paint() {
  const Fl_Widget& w = *peer_;
  fl_rectf(w.x(), w.y(), w.w(), w.h(), FlColor(Color));
  if (!text_.IsEmpty()) {
    fl_push_clip(w.x(), w.y(), w.w(), w.h());
    if (WordWrap) {
      fl_font(detail::FltkFont(font_), font_.PixelSize());
      fl_color(FlColor(font_.Color));
      const Fl_Align side = Alignment == taRightJustify ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT;
      fl_draw(text_.c_str(), w.x(), w.y(), w.w(), w.h(), side | FL_ALIGN_TOP | FL_ALIGN_WRAP | FL_ALIGN_INSIDE, nullptr, 0);
    } else {
      const int x = Alignment == taRightJustify ? w.x() + w.w() - TextWidth(font_, text_) : w.x();
      DrawText(font_, text_, x, w.y());
    }
    fl_pop_clip();
  }
  Painted();
}

// ---- TStaticText

namespace {
constexpr int kStaticTextBorder = 1;  // the classic border width; auto-size adds four of it
}

TStaticText::TStaticText(TForm* form) : TTextControl(form) { Adopt(new StaticTextPeer(this)); }

void TStaticText::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Alignment = settings.Alignment;
  AutoSize = settings.AutoSize;
}

void TStaticText::TextChanged() {
  if (AutoSize)
    SetBounds(Left, Top, TextWidth(font_, text_) + 4 * kStaticTextBorder, TextHeight(font_) + 4 * kStaticTextBorder);
  peer_->redraw();
  Update();
}

void TStaticText::Update() { static_cast<StaticTextPeer*>(peer_)->FlushNow(); }

void TStaticText::Paint() {
  const int w = peer_->w(), h = peer_->h();
  fl_rectf(0, 0, w, h, FlColor(Color));
  if (!text_.IsEmpty()) {
    const int inset = 2 * kStaticTextBorder;
    const int x = Alignment == taRightJustify ? w - inset - TextWidth(font_, text_) : inset;
    DrawText(font_, text_, x, inset);
  }
  Painted();
}

// ---- TButton

TButton::TButton(TForm* form) : TTextControl(form) {
  auto* peer = new ButtonPeer(this);
  peer->box(FL_UP_BOX);
  peer->down_box(FL_DOWN_BOX);
  Adopt(peer);
}

void TButton::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  peer_->labelfont(detail::FltkFont(font_));
  peer_->labelsize(font_.PixelSize());
  peer_->color(FlColor(Color));
}

void TButton::TextChanged() {
  peer_->copy_label(text_.c_str());
  peer_->redraw();
}

void TButton::Click() { detail::Dispatch(OnClick, this); }

// ---- TEdit

TEdit::TEdit(TForm* form) : TControl(form) {
  auto* peer = new EditPeer();
  peer->box(FL_DOWN_BOX);
  Adopt(peer);
  Color = clWindow;
}

void TEdit::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  auto* input = static_cast<Fl_Input*>(peer_);
  input->textfont(detail::FltkFont(font_));
  input->textsize(font_.PixelSize());
  input->color(FlColor(Color));
  if (settings.MaxLength > 0) input->maximum_size(settings.MaxLength);
}

AnsiString TEdit::GetText() const { return AnsiString(static_cast<const Fl_Input*>(peer_)->value()); }

// value() takes the whole text whatever maximum_size says: the limit binds typing only.
void TEdit::SetText(AnsiString text) { static_cast<Fl_Input*>(peer_)->value(text.c_str(), text.Length()); }

int TEdit::MaxLength() const { return static_cast<const Fl_Input*>(peer_)->maximum_size(); }

// ---- TBevel

TBevel::TBevel(TForm* form) : TControl(form) { Adopt(new BevelPeer(this)); }

void TBevel::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Shape = settings.Shape;
}

void TBevel::Paint() {
  const Fl_Widget& w = *peer_;
  if (Shape == bsTopLine) {
    fl_color(FlColor(clBtnShadow));
    fl_xyline(w.x(), w.y(), w.x() + w.w() - 1);
    fl_color(FlColor(clBtnHighlight));
    fl_xyline(w.x(), w.y() + 1, w.x() + w.w() - 1);
  } else {
    fl_color(FlColor(clBtnShadow));
    fl_yxline(w.x(), w.y(), w.y() + w.h() - 1);
    fl_color(FlColor(clBtnHighlight));
    fl_yxline(w.x() + 1, w.y(), w.y() + w.h() - 1);
  }
  Painted();
}

// ---- TPaintBox

bool TPaintBoxCanvas::Target(TSurface& surface) const {
  surface.Drawable = owner_->Form()->WindowHandle();
  if (!surface.Drawable) return false;
  const Fl_Widget& w = *owner_->Peer();
  surface.OriginX = w.x();
  surface.OriginY = w.y();
  surface.Clip = Intersect(Rect(w.x(), w.y(), w.x() + w.w(), w.y() + w.h()), owner_->Form()->Viewport());
  return true;
}

TPaintBox::TPaintBox(TForm* form) : TControl(form), Canvas(new TPaintBoxCanvas(this)) {
  Adopt(new PaintBoxPeer(this));
}

TPaintBox::~TPaintBox() { delete Canvas; }

void TPaintBox::Paint() {
  Canvas->Font->Assign(font_);
  Canvas->Brush->Color = Color;
  detail::Dispatch(OnPaint, this);
  Painted();
}

// ---- TProgressBar

TProgressBar::TProgressBar(TForm* form) : TControl(form) { Adopt(new ProgressBarPeer(this)); }

void TProgressBar::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Orientation = settings.Orientation;
  Smooth = settings.Smooth;
  min_ = settings.Min;
  max_ = settings.Max;
  step_ = settings.Step;
}

void TProgressBar::SetMax(int value) {
  if (value < min_) {
    char message[64];
    std::snprintf(message, sizeof message, "%s property out of range", "TProgressBar");
    throw EInvalidOperation(message);
  }
  if (value == max_) return;
  max_ = value;
  Refill();
}

void TProgressBar::SetPosition(int value) {
  if (value == position_) return;
  position_ = value;
  Refill();
}

int TProgressBar::FillLength() const {
  const int inner = std::max(0, (Orientation == pbVertical ? Height : Width) - 2);
  const int64_t range = static_cast<int64_t>(max_) - min_;
  const int64_t done = static_cast<int64_t>(position_) - min_;
  if (range <= 0) return done >= range ? inner : 0;
  return static_cast<int>(std::clamp<int64_t>(done, 0, range) * inner / range);
}

void TProgressBar::Refill() {
  if (FillLength() == painted_fill_) return;  // the picture stays as it is
  peer_->redraw();
  Update();
}

void TProgressBar::Update() { static_cast<ProgressBarPeer*>(peer_)->FlushNow(); }

void TProgressBar::Paint() {
  const int w = peer_->w(), h = peer_->h();
  // Sunken frame: shadow on the top and left, highlight on the bottom and right.
  fl_color(FlColor(clBtnShadow));
  fl_xyline(0, 0, w - 1);
  fl_yxline(0, 0, h - 1);
  fl_color(FlColor(clBtnHighlight));
  fl_xyline(0, h - 1, w - 1);
  fl_yxline(w - 1, 0, h - 1);
  const int fill = FillLength();
  const int inner_w = w - 2, inner_h = h - 2;
  if (Orientation == pbVertical) {
    fl_rectf(1, 1, inner_w, inner_h - fill, FlColor(Color));
    fl_rectf(1, 1 + inner_h - fill, inner_w, fill, FlColor(clHighlight));
  } else {
    fl_rectf(1, 1, fill, inner_h, FlColor(clHighlight));
    fl_rectf(1 + fill, 1, inner_w - fill, inner_h, FlColor(Color));
  }
  painted_fill_ = fill;
  Painted();
}

}  // namespace ui
