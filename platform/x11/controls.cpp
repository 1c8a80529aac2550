#include "controls.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <X11/Xft/Xft.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "fltk_color.h"
#include "forms.h"
#include "peers.h"
#include "x11_private.h"

namespace ui {

using detail::FlColor;

using detail::NoCurrentGroup;
using detail::OwnWindowPeer;
using detail::WindowlessPeer;

namespace {

using StaticTextPeer = OwnWindowPeer<TStaticText>;

class ButtonPeer : NoCurrentGroup, public Fl_Button {
 public:
  explicit ButtonPeer(TButton* owner) : Fl_Button(0, 0, 0, 0) {
    callback([](Fl_Widget*, void* button) { static_cast<TButton*>(button)->Click(); });
    (void)owner;  // the control is the peer's user data, set when adopted
  }
  int handle(int event) override {
    // Only the left button presses a button; the others are for menus and
    // pasting, and must never start a test.
    if (event == FL_PUSH && Fl::event_button() != FL_LEFT_MOUSE) return 0;
    // A focused push button answers Enter as well as Space.
    if (event == FL_KEYBOARD && Fl::focus() == this &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
  void draw() override {
    // A caption wider than the button's face (a large font at a high dpi
    // grows by whole pixels, the layout by fractions) is drawn a size
    // smaller, so that its ink keeps a margin inside the border.
    if (!label()) return Fl_Button::draw();
    const Fl_Fontsize size = labelsize();
    const int room = w() - 2 * Fl::box_dx(box()) - 2 * CaptionMargin();
    Fl_Fontsize fitted = size;
    for (; fitted > size * 3 / 4; --fitted) {
      fl_font(labelfont(), fitted);
      int dx, dy, ink_w, ink_h;
      fl_text_extents(label(), dx, dy, ink_w, ink_h);
      if (ink_w <= room) break;
    }
    if (fitted == size) return Fl_Button::draw();
    labelsize(fitted);
    Fl_Button::draw();
    labelsize(size);
  }

 private:
  int CaptionMargin() const { return std::max(1, h() / 20); }
};

class EditPeer : NoCurrentGroup, public Fl_Input {
 public:
  EditPeer() : Fl_Input(0, 0, 0, 0) {}
  int handle(int event) override {
    // The toolkit trims trailing spaces from a paste into a one-line input;
    // a pasted text must stay what the user put there, as a typed one does.
    // Only trailing line ends and other control characters go, which no
    // typing can put into a one-line edit. replace() keeps MaxLength.
    if (event == FL_PASTE && !readonly()) {
      const char* text = Fl::event_text();
      int length = text ? Fl::event_length() : 0;
      while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 0x20) --length;
      if (length > 0) replace(position(), mark(), text, length);
      return 1;
    }
    return Fl_Input::handle(event);
  }
};

}  // namespace

namespace detail {

int FltkFont(const TFont& font) { return font.Style == TFontStyle::Bold ? FL_FREE_FONT + 1 : FL_FREE_FONT; }

void RegisterFltkFonts() {
  static const std::string plain = std::string(" ") + WindowFontFamily();
  static const std::string bold = std::string("B") + WindowFontFamily();
  static const bool registered = [] {
    Fl::set_font(FL_FREE_FONT, plain.c_str());
    Fl::set_font(FL_FREE_FONT + 1, bold.c_str());
    return true;
  }();
  (void)registered;
}

}  // namespace detail

// ---- TControl

TControl::TControl(TForm* form) : form_(form) {}

TControl::~TControl() = default;  // the form's window owns and deletes the peer

void TControl::Adopt(TPeer* peer) {
  peer_ = peer;
  own_window_ = x11::Widget(peer)->as_window() ? peer : nullptr;
  x11::Widget(peer_)->user_data(this);  // the form finds the control behind a damaged peer
  form_->AdoptPeer(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  BoundsChanging();
  // The peer's position includes the client area's scroll offset; move it by
  // the same amount our bounds move.
  const int x = x11::Widget(peer_)->x() + (left - left_);
  const int y = x11::Widget(peer_)->y() + (top - top_);
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  x11::Widget(peer_)->resize(x, y, width, height);
}

void TControl::Update() { form_->Update(); }

void TControl::Invalidate() { x11::Widget(peer_)->redraw(); }

TRect TControl::WindowRect() const {
  const Fl_Widget& w = *x11::Widget(peer_);
  return Rect(w.x(), w.y(), w.x() + w.w(), w.y() + w.h());
}

bool TControl::SetFocus() { return x11::Widget(peer_)->take_focus() != 0; }

bool TControl::Focused() const { return Fl::focus() == x11::Widget(peer_); }

// ---- TLabel

TLabel::TLabel(TForm* form) : TTextControl(form) {
  Adopt(x11::PeerOf(new WindowlessPeer<TLabel>(this)));
  paints_alone_ = true;
}

void TLabel::TextChanged() {
  if (FormBuilt()) FitToText();
  x11::Widget(peer_)->redraw();
}

void TLabel::BoundsChanging() {
  // The label leaves part of its old rectangle: the window paints that area
  // again (background and whatever lies there) at its next paint.
  if (Fl_Window* window = x11::Widget(peer_)->window())
    window->damage(FL_DAMAGE_EXPOSE, x11::Widget(peer_)->x(), x11::Widget(peer_)->y(), x11::Widget(peer_)->w(), x11::Widget(peer_)->h());
}


// ---- TStaticText

TStaticText::TStaticText(TForm* form) : TTextControl(form) { Adopt(x11::PeerOf(new StaticTextPeer(this))); }

void TStaticText::TextChanged() {
  if (FormBuilt()) FitToText();
  x11::Widget(peer_)->redraw();
  Update();
}

void TStaticText::Update() { static_cast<StaticTextPeer*>(x11::Widget(peer_))->Update(); }

// ---- TButton

TButton::TButton(TForm* form) : TTextControl(form) {
  auto* peer = new ButtonPeer(this);
  peer->box(FL_UP_BOX);
  peer->down_box(FL_DOWN_BOX);
  Adopt(x11::PeerOf(peer));
}

void TButton::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  x11::Widget(peer_)->labelfont(detail::FltkFont(font_));
  x11::Widget(peer_)->labelsize(font_.PixelSize());
  x11::Widget(peer_)->color(FlColor(Color));
}

void TButton::TextChanged() {
  x11::Widget(peer_)->copy_label(text_.c_str());
  x11::Widget(peer_)->redraw();
}

// ---- TEdit

TEdit::TEdit(TForm* form) : TControl(form) {
  auto* peer = new EditPeer();
  peer->box(FL_DOWN_BOX);
  Adopt(x11::PeerOf(peer));
  Color = clWindow;
}

void TEdit::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  auto* input = static_cast<Fl_Input*>(x11::Widget(peer_));
  input->textfont(detail::FltkFont(font_));
  input->textsize(font_.PixelSize());
  input->color(FlColor(Color));
  if (settings.MaxLength > 0) input->maximum_size(settings.MaxLength);
}

AnsiString TEdit::GetText() const { return AnsiString(static_cast<const Fl_Input*>(x11::Widget(peer_))->value()); }

// value() takes the whole text whatever maximum_size says: the limit binds typing only.
void TEdit::SetText(AnsiString text) { static_cast<Fl_Input*>(x11::Widget(peer_))->value(text.c_str(), text.Length()); }

void TEdit::PasteFromClipboard() {
  Fl_Widget& input = *x11::Widget(peer_);
  Fl::focus(&input);
  Fl::paste(input, 1);
}

void CopyToClipboard(const AnsiString& text) { Fl::copy(text.c_str(), text.Length(), 1); }

int TEdit::MaxLength() const { return static_cast<const Fl_Input*>(x11::Widget(peer_))->maximum_size(); }

// ---- TBevel

TBevel::TBevel(TForm* form) : TControl(form) { Adopt(x11::PeerOf(new WindowlessPeer<TBevel>(this))); }



// ---- TPaintBox

bool TControlCanvas::Target(TSurface& surface) const {
  const Fl_Widget& w = *x11::Widget(owner_->Peer());
  if (Fl_Window* window = x11::OwnWindow(owner_->own_window_)) {
    if (!window->shown()) return false;
    surface.Drawable = fl_xid(window);
    surface.Clip = Rect(0, 0, w.w(), w.h());
    return true;
  }
  surface.Drawable = owner_->Form()->WindowHandle();
  if (!surface.Drawable) return false;
  surface.OriginX = w.x();
  surface.OriginY = w.y();
  surface.Clip = Intersect(Rect(w.x(), w.y(), w.x() + w.w(), w.y() + w.h()), owner_->Form()->Viewport());
  return true;
}

TPaintBox::TPaintBox(TForm* form) : TControl(form) {
  Adopt(x11::PeerOf(new WindowlessPeer<TPaintBox>(this)));
  paints_alone_ = true;
}

}  // namespace ui
