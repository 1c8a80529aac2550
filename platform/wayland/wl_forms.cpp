// Forms, the application object and the modal error box on Wayland: an
// xdg_toplevel framed by libdecor per window, its client area a picture in
// memory that the controls draw into, committed through a buffer pool.
#include "forms.h"

#include <libdecor.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compositor.h"
#include "wl_access.h"
#include "wl_escape.h"
#include "wl_presentation.h"
#include "wl_window.h"

namespace ui {

// No per-form state: the painted time is asked for per reading.
class TFrameSync {};

namespace wayland {

class TModalBox;
namespace {
TModalBox* modal_box = nullptr;
}  // namespace

namespace {

// A canvas onto a window's whole picture: the background and the box's own drawing.
class TPictureCanvas : public TCanvas {
 public:
  explicit TPictureCanvas(TWindowSurface* picture) : picture_(picture) {}

 protected:
  bool Target(TSurface& surface) const override {
    surface.Drawable = HandleOf(&picture_->Drawable());
    surface.Clip = Rect(0, 0, picture_->Width(), picture_->Height());
    return true;
  }

 private:
  TWindowSurface* picture_;
};

// Text measures without a surface.
class TMeasureCanvas : public TCanvas {
 protected:
  bool Target(TSurface&) const override { return false; }
};

bool Contains(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

TFormWindow* keyboard_window = nullptr;  // the window with the keyboard focus
TFormWindow* modal_window = nullptr;     // the error box while it is up

}  // namespace

int FontHeight(const TFont& font) {
  static TMeasureCanvas measure;
  measure.Font->Assign(font);
  return measure.TextHeight();
}

// ---- the frame's handlers

struct TFrameHandlers {
  static void Configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
    auto* window = static_cast<TFormWindow*>(data);
    int width = 0, height = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height) || width <= 0 || height <= 0) {
      width = window->ClientWidth;
      height = window->ClientHeight;
    }
    libdecor_state* state = libdecor_state_new(width, height);
    libdecor_frame_commit(frame, state, configuration);
    libdecor_state_free(state);
    window->Configure(width, height);
  }
  static void Close(libdecor_frame*, void* data) { static_cast<TFormWindow*>(data)->CloseAsked(); }
  static void Commit(libdecor_frame*, void* data) {
    auto* window = static_cast<TFormWindow*>(data);
    if (window->surface_) wl_surface_commit(window->surface_);
  }
  static void DismissPopup(libdecor_frame*, const char*, void*) {}
};

namespace {
libdecor_frame_interface frame_interface = {TFrameHandlers::Configure, TFrameHandlers::Close, TFrameHandlers::Commit,
                                            TFrameHandlers::DismissPopup, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
}  // namespace

// ---- the form window

TFormWindow::TFormWindow(TForm* form, TColor color) : Form(form), Color(color) { All().push_back(this); }

TFormWindow::~TFormWindow() {
  Hide();
  std::erase(All(), this);
  if (keyboard_window == this) keyboard_window = nullptr;
}

std::vector<TFormWindow*>& TFormWindow::All() {
  static std::vector<TFormWindow*> all;
  return all;
}

TFormWindow* TFormWindow::Of(wl_surface* surface, TPeer*& own) {
  own = nullptr;
  if (!surface) return nullptr;
  for (TFormWindow* window : All()) {
    if (window->surface_ == surface) return window;
    for (TPeer* peer : window->Peers)
      if (peer->OwnSurface == surface) {
        own = peer;
        return window;
      }
  }
  return nullptr;
}

xdg_toplevel* TFormWindow::Toplevel() const { return frame_ ? libdecor_frame_get_xdg_toplevel(frame_) : nullptr; }

void TFormWindow::SetTitle(const std::string& title) {
  Title = title;
  if (frame_) libdecor_frame_set_title(frame_, Title.c_str());
}

void TFormWindow::Show() {
  if (surface_) return;
  wl::TConnection& connection = Connection();
  if (!Decor()) throw wl::EWayland("cannot frame a window: libdecor did not start");
  surface_ = wl_compositor_create_surface(connection.Compositor());
  frame_ = libdecor_decorate(Decor(), surface_, &frame_interface, this);
  libdecor_frame_set_title(frame_, Title.c_str());
  libdecor_frame_set_app_id(frame_, "drawbench");
  if (Parent && Parent->frame_) libdecor_frame_set_parent(frame_, Parent->frame_);
  if (!Form) {  // a message box is not resized
    libdecor_frame_set_min_content_size(frame_, ClientWidth, ClientHeight);
    libdecor_frame_set_max_content_size(frame_, ClientWidth, ClientHeight);
  }
  MakeOwnWindows();
  libdecor_frame_map(frame_);
  // The first configure comes before the window is drawn: wait for it, so
  // that the form is on the screen when Show returns, as on X11.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  connection.DispatchUntil([this] { return configured_; }, deadline);
  if (!configured_) {
    connection.ThrowIfFailed();
    throw wl::EWayland("the Wayland compositor (" + connection.CompositorName() + ") did not configure the window");
  }
  connection.Flush();
}

void TFormWindow::MakeOwnWindows() {
  wl::TConnection& connection = Connection();
  for (TPeer* peer : Peers) {
    if (!peer->OwnWindow || peer->OwnSurface) continue;
    peer->OwnSurface = wl_compositor_create_surface(connection.Compositor());
    peer->Subsurface = wl_subcompositor_get_subsurface(connection.Subcompositor(), peer->OwnSurface, surface_);
    // Desynchronised: a static text or a bar shows each commit of its own at
    // once, without waiting for the form's.
    wl_subsurface_set_desync(peer->Subsurface);
    const TRect r = peer->Control->WindowRect();
    wl_subsurface_set_position(peer->Subsurface, r.Left, r.Top);
    peer->Own = std::make_unique<TWindowSurface>(peer->OwnSurface);
  }
}

void TFormWindow::DropOwnWindows() {
  for (TPeer* peer : Peers) {
    if (!peer->OwnSurface) continue;
    wl_subsurface_destroy(peer->Subsurface);
    peer->Subsurface = nullptr;
    peer->Own.reset();
    wl_surface_destroy(peer->OwnSurface);
    peer->OwnSurface = nullptr;
  }
}

void TFormWindow::Configure(int width, int height) {
  const bool first = !configured_;
  configured_ = true;
  if (first && Form) {
    // The layout's size includes the frame: the client area is what is
    // left inside the frame libdecor draws, learnt now that it has one.
    int left = 0, top = 0;
    libdecor_frame_translate_coordinate(frame_, 0, 0, &left, &top);
    if (left > 0 || top > 0) {
      width = std::max(1, Form->OuterWidth() - 2 * left);
      height = std::max(1, Form->OuterHeight() - top - left);
      libdecor_state* state = libdecor_state_new(width, height);
      libdecor_frame_commit(frame_, state, nullptr);
      libdecor_state_free(state);
    }
  }
  const bool resized = !picture_ || width != ClientWidth || height != ClientHeight;
  ClientWidth = width;
  ClientHeight = height;
  if (!picture_) picture_ = std::make_unique<TWindowSurface>(surface_);
  if (resized || first) {
    picture_->Resize(width, height, Color);
    for (TPeer* peer : Peers) {
      if (!peer->Own) continue;
      const TRect r = peer->Control->WindowRect();
      peer->Own->Resize(r.Width(), r.Height(), peer->Control->Color);
      peer->UpdateOwn();
    }
    Expose(Rect(0, 0, width, height));
    Update();
  }
}

void TFormWindow::Resize(int width, int height) {
  ClientWidth = std::max(width, 1);
  ClientHeight = std::max(height, 1);
  if (!frame_ || !configured_) return;
  libdecor_state* state = libdecor_state_new(ClientWidth, ClientHeight);
  libdecor_frame_commit(frame_, state, nullptr);
  libdecor_state_free(state);
  picture_->Resize(ClientWidth, ClientHeight, Color);
  Expose(Rect(0, 0, ClientWidth, ClientHeight));
  Update();
}

void TFormWindow::Hide() {
  if (!surface_) return;
  ReleaseWindows();
  DropOwnWindows();
  picture_.reset();
  if (frame_) libdecor_frame_unref(frame_);
  frame_ = nullptr;
  wl_surface_destroy(surface_);
  surface_ = nullptr;
  configured_ = false;
  exposed_.clear();
  pressed_ = nullptr;
  if (keyboard_window == this) keyboard_window = nullptr;
  if (Connected()) Connection().Flush();
}

void TFormWindow::Expose(const TRect& rect) {
  if (!rect.IsEmpty()) exposed_.push_back(rect);
}

bool TFormWindow::NeedsUpdate() const {
  if (!picture_) return false;
  if (Moved || !exposed_.empty() || picture_->Pending()) return true;
  for (const TPeer* peer : Peers)
    if (peer->Damaged || (peer->Own && peer->Own->Pending())) return true;
  return false;
}

void TFormWindow::PaintBackground(const TRect& rect) {
  TPictureCanvas canvas(picture_.get());
  canvas.Brush->Color = Color;
  canvas.FillRect(rect);
}

void TFormWindow::Update() {
  if (!picture_) return;
  const std::vector<TRect> exposed = std::move(exposed_);
  exposed_.clear();
  for (const TRect& area : exposed) {
    PaintBackground(area);
    for (TPeer* peer : Peers) {
      if (peer->OwnWindow) continue;
      if (!Intersect(peer->Control->WindowRect(), area).IsEmpty()) {
        peer->Paint();
        peer->Damaged = false;
      }
    }
    PaintExtra(area);
  }
  for (TPeer* peer : Peers) {
    if (!peer->Damaged) continue;
    if (peer->OwnWindow)
      peer->UpdateOwn();
    else
      peer->Paint();
    peer->Damaged = false;
  }
  for (TPeer* peer : Peers)
    if (peer->Own) peer->Own->Commit();
  if (Moved && !picture_->Pending())
    wl_surface_commit(surface_);
  else
    picture_->Commit();
  Moved = false;
}

void TFormWindow::SetFocus(TPeer* peer) {
  if (peer == focus_) return;
  TPeer* old = focus_;
  focus_ = peer;
  if (old) old->FocusChanged();
  if (peer) peer->FocusChanged();
}

void TFormWindow::FocusNext(bool back) {
  std::vector<TPeer*> stops;
  for (TPeer* peer : Peers)
    if (peer->Focusable) stops.push_back(peer);
  if (stops.empty()) return;
  auto at = std::find(stops.begin(), stops.end(), focus_);
  size_t i = at == stops.end() ? (back ? stops.size() - 1 : 0)
                               : (static_cast<size_t>(at - stops.begin()) + (back ? stops.size() - 1 : 1)) % stops.size();
  SetFocus(stops[i]);
}

void TFormWindow::CloseAsked() { Closed(); }


void TFormWindow::HandleInput(const TInput& input, int x, int y, TPeer* own) {
  switch (input.Kind) {
    case TInput::PointerButton: {
      if (input.Pressed && input.Button == BTN_LEFT) {
        TPeer* target = own;
        if (!target)
          for (auto it = Peers.rbegin(); it != Peers.rend(); ++it)
            if (!(*it)->OwnWindow && Contains((*it)->Control->WindowRect(), x, y)) {
              target = *it;
              break;
            }
        if (!target) {
          PointerExtra(input, x, y);
          return;
        }
        if (target->Focusable) SetFocus(target);
        pressed_ = target;
      }
      TPeer* target = pressed_;
      if (!input.Pressed) pressed_ = nullptr;
      if (target) {
        const TRect r = target->Control->WindowRect();
        target->Pointer(input, own == target ? x : x - r.Left, own == target ? y : y - r.Top);
      } else {
        PointerExtra(input, x, y);
      }
      return;
    }
    case TInput::Key:
      if (!input.Pressed) return;
      if (input.Keysym == XKB_KEY_Tab || input.Keysym == XKB_KEY_ISO_Left_Tab) {
        if (!input.Ctrl && !input.Alt) FocusNext(input.Shift || input.Keysym == XKB_KEY_ISO_Left_Tab);
        return;
      }
      if (focus_ && focus_->Key(input)) return;
      KeyExtra(input);
      return;
    default:
      return;
  }
}

// ---- the loop's calls

namespace {
struct TPointerAt {
  wl_surface* Surface = nullptr;
  double X = 0, Y = 0;
} pointer_at;
}  // namespace

void HandleInput(const TInput& input) {
  switch (input.Kind) {
    case TInput::PointerEnter:
    case TInput::PointerMotion:
      pointer_at = {input.Surface, input.X, input.Y};
      return;
    case TInput::PointerLeave:
      pointer_at = {};
      return;
    case TInput::KeyboardEnter: {
      TPeer* own = nullptr;
      keyboard_window = TFormWindow::Of(input.Surface, own);
      if (keyboard_window && !keyboard_window->Focus()) keyboard_window->FocusNext(false);
      return;
    }
    case TInput::KeyboardLeave:
      keyboard_window = nullptr;
      return;
    case TInput::PointerButton: {
      TPeer* own = nullptr;
      TFormWindow* window = TFormWindow::Of(pointer_at.Surface, own);
      if (!window) return;
      // While the error box is up, the other windows take no input.
      if (modal_window && window != modal_window) return;
      window->HandleInput(input, static_cast<int>(pointer_at.X), static_cast<int>(pointer_at.Y), own);
      return;
    }
    case TInput::Key: {
      TFormWindow* window = keyboard_window;
      if (!window) return;
      if (modal_window && window != modal_window) return;
      window->HandleInput(input, 0, 0, nullptr);
      return;
    }
  }
}

void UpdateShownWindows() {
  for (TFormWindow* window : TFormWindow::All())
    if (window->NeedsUpdate()) window->Update();
}

// ---- the modal error box

namespace {

// Greedy word wrap at spaces; a word wider than the line stands alone.
std::vector<std::string> WrapLines(const TFont& font, const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = text.substr(begin, end - begin);
    std::string line;
    size_t start = 0;
    while (start <= paragraph.size()) {
      size_t stop = paragraph.find(' ', start);
      if (stop == std::string::npos) stop = paragraph.size();
      const std::string word = paragraph.substr(start, stop - start);
      const std::string joined = line.empty() ? word : line + " " + word;
      if (!line.empty() && AdvanceWidth(font, AnsiString(joined)) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = joined;
      }
      start = stop + 1;
    }
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

}  // namespace

class TModalBox : public TFormWindow {
 public:
  TModalBox(const std::string& title, const std::string& message, TFormWindow* parent)
      : TFormWindow(nullptr, clBtnFace), Message(message) {
    Title = title;
    Parent = parent;
    lines_ = WrapLines(font_, message, 360);
    int text_w = 0;
    for (const std::string& line : lines_) text_w = std::max(text_w, AdvanceWidth(font_, AnsiString(line)));
    text_w = std::max(text_w, 120);
    const int text_h = static_cast<int>(lines_.size()) * FontHeight(font_);
    ClientWidth = text_w + 80;
    ClientHeight = std::max(text_h, 32) + 70;
    ok_ = Rect((ClientWidth - 75) / 2, ClientHeight - 37, (ClientWidth - 75) / 2 + 75, ClientHeight - 12);
  }
  std::string Message;
  bool Done = false;

 protected:
  void PaintExtra(const TRect&) override {
    TWindowSurface* picture = Picture();
    cairo_t* cr = cairo_create(picture->Drawable().Surface());
    // The classic error sign: a red disc with a white cross.
    cairo_set_source_rgb(cr, 0.8, 0, 0);
    cairo_arc(cr, 32, 32, 16, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, 26, 26);
    cairo_line_to(cr, 37, 37);
    cairo_move_to(cr, 37, 26);
    cairo_line_to(cr, 26, 37);
    cairo_stroke(cr);
    cairo_destroy(cr);
    picture->Drawable().AddDamage(Rect(16, 16, 48, 48));
    TPictureCanvas canvas(picture);
    canvas.Font->Assign(font_);
    canvas.Brush->Style = bsClear;
    int y = 16;
    for (const std::string& line : lines_) {
      canvas.TextOut(60, y, AnsiString(line));
      y += FontHeight(font_);
    }
    // OK, as a button with the focus frame of the default one.
    canvas.Brush->Style = bsSolid;
    canvas.Brush->Color = clBlack;
    canvas.FillRect(ok_);
    canvas.Brush->Color = clBtnHighlight;
    canvas.FillRect(Rect(ok_.Left + 1, ok_.Top + 1, ok_.Right - 1, ok_.Bottom - 1));
    canvas.Brush->Color = clBtnShadow;
    canvas.FillRect(Rect(ok_.Left + 2, ok_.Top + 2, ok_.Right - 1, ok_.Bottom - 1));
    canvas.Brush->Color = clBtnFace;
    canvas.FillRect(Rect(ok_.Left + 2, ok_.Top + 2, ok_.Right - 2, ok_.Bottom - 2));
    canvas.Brush->Style = bsClear;
    const AnsiString ok("OK");
    canvas.TextOut(ok_.Left + (ok_.Width() - AdvanceWidth(font_, ok)) / 2, ok_.Top + (ok_.Height() - FontHeight(font_)) / 2,
                   ok);
  }
  bool PointerExtra(const TInput& input, int x, int y) override {
    if (!input.Pressed && Contains(ok_, x, y)) Done = true;
    return true;
  }
  bool KeyExtra(const TInput& input) override {
    if (input.Keysym == XKB_KEY_Return || input.Keysym == XKB_KEY_KP_Enter || input.Keysym == XKB_KEY_space ||
        input.Keysym == XKB_KEY_Escape)
      Done = true;
    return true;
  }
  void Closed() override { Done = true; }

 private:
  TFont font_;
  std::vector<std::string> lines_;
  TRect ok_;
};

// ---- dispatch

void Dispatch(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  try {
    handler(sender);
  } catch (const EAbort&) {
    // the silent exception
  } catch (const std::exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(Exception("Unknown exception"));
  }
}

}  // namespace wayland

// ---- TPeer

TPeer::~TPeer() {
  if (Subsurface) wl_subsurface_destroy(Subsurface);
  Own.reset();
  if (OwnSurface) wl_surface_destroy(OwnSurface);
}

void TPeer::UpdateOwn() {
  Damaged = false;
  if (!Own) return;
  Paint();
  Own->Commit();
}

// ---- TForm

TForm::TForm(TComponent* owner) { (void)owner; }

TForm::~TForm() {
  escape_watch_.reset();
  Hide();
  delete window_;
  controls_.clear();  // each control's peer goes with it
}

void TForm::BeginLoad(const char* caption, int width, int height, TColor color, int font_height, const char* const* icon) {
  (void)icon;  // a Wayland window's icon comes from its desktop entry, found by the app id
  wayland::Connection();
  loading_ = true;
  Color = color;
  font_.Height = font_height;
  outer_width_ = wayland::ScaleLayout(width);
  outer_height_ = wayland::ScaleLayout(height);
  window_ = new FormWindow(this, Color);
  window_->ClientWidth = outer_width_;
  window_->ClientHeight = outer_height_;
  SetCaption(caption);
}

void TForm::SetCaption(const AnsiString& caption) {
  caption_ = caption;
  if (window_) window_->SetTitle(caption_.str());
}

void TForm::AdoptPeer(TControl* control) { window_->Peers.push_back(control->Peer()); }

void TForm::PlaceControl(TControl* control, const char* name, int left, int top, int width, int height, int tab_order,
                         const char* text, const TControlSettings& settings, TNotifyEvent handler) {
  controls_.emplace_back(control);
  control->Name = name;
  control->TabOrder = tab_order;
  if (!dynamic_cast<TEdit*>(control)) control->Color = Color;  // an edit keeps the window colour of its own
  control->Font->Color = font_.Color;
  control->SetBounds(wayland::ScaleLayout(left), wayland::ScaleLayout(top), wayland::ScaleLayout(width),
                     wayland::ScaleLayout(height));
  control->ApplySettings(settings);
  if (text) control->SetLayoutText(text);
  if (handler) control->SetEvent(std::move(handler));
}

void TForm::EndLoad() {
  // Tab follows the peers' order: those that are no tab stop first (they
  // never take focus), then the others by tab order.
  std::vector<TControl*> order;
  for (auto& c : controls_) order.push_back(c.get());
  std::stable_sort(order.begin(), order.end(), [](const TControl* a, const TControl* b) {
    return (a->TabStop() ? a->TabOrder + 1 : 0) < (b->TabStop() ? b->TabOrder + 1 : 0);
  });
  window_->Peers.clear();
  for (TControl* c : order) window_->Peers.push_back(c->Peer());
  loading_ = false;
  for (auto& c : controls_) c->FitToText();
}

void TForm::Show() {
  if (!window_->Shown()) window_->Show();
}

void TForm::Hide() {
  if (!window_ || !window_->Shown()) return;
  window_->Hide();
}

bool TForm::Visible() const { return window_ && window_->Shown(); }

void TForm::Update() { window_->Update(); }

TNativeHandle TForm::WindowHandle() const {
  return window_ && window_->Shown() ? reinterpret_cast<TNativeHandle>(window_->Surface()) : 0;
}

int TForm::ClientWidth() const { return window_->ClientWidth; }
int TForm::ClientHeight() const { return window_->ClientHeight; }
void TForm::SetClientSize(int width, int height) { window_->Resize(width, height); }
// The client area is not scrolled on Wayland: the view always starts at the layout's origin.
void TForm::ScrollTo(int, int) {}
TRect TForm::Viewport() const { return Rect(0, 0, window_->ClientWidth, window_->ClientHeight); }

TControl* TForm::ActiveControl() const {
  const TPeer* focus = window_->Focus();
  return focus ? focus->Control : nullptr;
}

TPaintedReading WaitForPainted(const TForm& form) {
  TPaintedReading reading;
  if (!form.window_ || !form.window_->Shown() || !wayland::Connected()) return reading;
  wl::TConnection& connection = wayland::Connection();
  if (!connection.Presentation()) return reading;  // the compositor says nothing of when it shows a picture
  reading.Method = pmPresentation;
  // One more commit of the whole picture, no pixel changed: the compositor
  // shows it with everything committed before it, and says when.
  wl::TPresentationFeedback feedback(connection, form.window_->Surface());
  form.window_->Picture()->Commit(true);
  const wl::TPresented& answer = feedback.Wait(std::chrono::milliseconds(PaintedBoundMs));
  if (answer.HasTime()) {
    reading.Ns = answer.At.Ns;
  } else {
    reading.TimedOut = true;  // discarded or not answered: no figure
  }
  return reading;
}

// ---- TStoppableRun

TStoppableRun::TStoppableRun(TForm& form) : form_(form) {
  if (form_.stoppable_runs_++ > 0) return;
  if (!form_.window_ || !form_.window_->Shown()) return;
  auto& watch = form_.escape_watch_;
  if (!watch) watch = TEscapeWatch::Start(wayland::Connection(), form_.window_->Surface());
  if (watch) watch->Arm();
  wayland::ShowBusyCursor(true);
  WaitForDisplay();
}

TStoppableRun::~TStoppableRun() {
  if (--form_.stoppable_runs_ > 0) return;
  if (form_.escape_watch_) form_.escape_watch_->Disarm();
  if (wayland::Connected()) wayland::ShowBusyCursor(false);
}

void TForm::DoCreate() { wayland::Dispatch(OnCreate, this); }
void TForm::DoDestroy() { wayland::Dispatch(OnDestroy, this); }

// ---- TApplication

namespace {

// The program's name as the X11 build calls itself: the Wayland build is
// the same program behind another executable.
std::string ProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "drawbench";
  std::string name(path, static_cast<size_t>(n));
  name = name.substr(name.find_last_of('/') + 1);
  constexpr std::string_view kSuffix = "-wayland";
  if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

TApplication application_object;

}  // namespace

TApplication* Application = &application_object;

TApplication::TApplication() {
  detail::StartTick();  // every clock reading counts from before this object
  Title = ProgramName();
}

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() { wayland::Connection(); }

void TApplication::Run() {
  if (!main_form_) return;
  main_form_->Show();
  while (!terminated_) wayland::RunLoopOnce(100);
}

void TApplication::ShowException(const std::exception& error) {
  wayland::Connection();
  wayland::TFormWindow* parent = main_form_ && main_form_->window_ && main_form_->window_->Shown() ? main_form_->window_ : nullptr;
  wayland::TModalBox box(Title.str(), error.what(), parent);
  wayland::TModalBox* outer = wayland::modal_box;
  wayland::TFormWindow* outer_window = wayland::modal_window;
  box.Show();
  wayland::modal_box = &box;
  wayland::modal_window = &box;
  while (!box.Done) wayland::RunLoopOnce(100);
  wayland::modal_box = outer;
  wayland::modal_window = outer_window;
  box.Hide();
}

std::optional<TApplication::TModalBox> TApplication::ModalBox() const {
  if (!wayland::modal_box) return std::nullopt;
  return TModalBox{wayland::modal_box->Title, wayland::modal_box->Message};
}

void TApplication::CloseModalBox() {
  if (wayland::modal_box) wayland::modal_box->Done = true;
}

}  // namespace ui

// ---- what the window tests read

namespace ui::wayland {

namespace {

// The client area as shown: the form's picture with the subsurfaces over it.
cairo_surface_t* Composite(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  if (!window || !window->Picture()) return nullptr;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, window->ClientWidth, window->ClientHeight);
  cairo_t* cr = cairo_create(out);
  cairo_set_source_surface(cr, window->Picture()->Drawable().Surface(), 0, 0);
  cairo_paint(cr);
  for (const TPeer* peer : window->Peers) {
    if (!peer->Own) continue;
    const TRect r = peer->Control->WindowRect();
    cairo_save(cr);
    cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, peer->Own->Drawable().Surface(), r.Left, r.Top);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

}  // namespace

bool WriteFormPng(const TForm& form, const std::string& path) {
  cairo_surface_t* picture = Composite(form);
  if (!picture) return false;
  const bool written = cairo_surface_write_to_png(picture, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(picture);
  return written;
}

uint32_t FormPixel(const TForm& form, int x, int y) {
  cairo_surface_t* picture = Composite(form);
  if (!picture) return 0;
  uint32_t pixel = 0;
  if (x >= 0 && y >= 0 && x < cairo_image_surface_get_width(picture) && y < cairo_image_surface_get_height(picture))
    pixel = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(picture) +
                                               static_cast<size_t>(y) * cairo_image_surface_get_stride(picture) + x * 4);
  cairo_surface_destroy(picture);
  return pixel & 0xFFFFFF;
}

bool WriteModalBoxPng(const std::string& path) {
  const TFormWindow* box = modal_window;
  if (!box || !box->Picture()) return false;
  cairo_surface_t* part =
      cairo_surface_create_for_rectangle(box->Picture()->Drawable().Surface(), 0, 0, box->ClientWidth, box->ClientHeight);
  const bool written = cairo_surface_write_to_png(part, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(part);
  return written;
}

bool ShownMatchesPicture(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  if (!window || !window->Picture() || !window->Picture()->ShownMatchesPicture()) return false;
  for (const TPeer* peer : window->Peers)
    if (peer->Own && !peer->Own->ShownMatchesPicture()) return false;
  return true;
}

void SimulateClick(const TForm& form, int x, int y) {
  auto* surface = reinterpret_cast<wl_surface*>(form.WindowHandle());
  TInput input;
  input.Kind = TInput::PointerEnter;
  input.Surface = surface;
  input.X = x;
  input.Y = y;
  PushInput(input);
  input.Kind = TInput::PointerButton;
  input.Button = BTN_LEFT;
  input.Pressed = true;
  PushInput(input);
  input.Pressed = false;
  PushInput(input);
}

void SimulateKey(const TForm& form, uint32_t keysym, const std::string& text, bool shift) {
  TInput input;
  input.Kind = TInput::KeyboardEnter;
  input.Surface = reinterpret_cast<wl_surface*>(form.WindowHandle());
  PushInput(input);
  input.Kind = TInput::Key;
  input.Keysym = keysym;
  input.Text = text;
  input.Shift = shift;
  input.Pressed = true;
  PushInput(input);
  input.Pressed = false;
  PushInput(input);
}

void SimulateClose(const TForm& form) {
  TPeer* own = nullptr;
  if (TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own))
    window->CloseAsked();
}

std::string CompositorName() { return Connection().CompositorName(); }

namespace {
TSurfaceAccess AccessOf(const TWindowSurface* picture) {
  if (!picture) return {};
  return {picture->Surface(), picture->Viewport(), picture->Scale()};
}
}  // namespace

TSurfaceAccess FormSurface(const TForm& form) {
  TPeer* own = nullptr;
  const TFormWindow* window = TFormWindow::Of(reinterpret_cast<wl_surface*>(form.WindowHandle()), own);
  return AccessOf(window ? window->Picture() : nullptr);
}

TSurfaceAccess OwnSurface(const TControl& control) {
  const TPeer* peer = control.Peer();
  return AccessOf(peer ? peer->Own.get() : nullptr);
}

wl_display* Display() { return Connection().Display(); }
wl_shm* Shm() { return Connection().Shm(); }
wp_presentation* Presentation() { return Connection().Presentation(); }

}  // namespace ui::wayland
