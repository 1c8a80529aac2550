// The application object and the form: a top-level window built from a
// layout table, with automatic scroll bars over its client area.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controls.h"
#include "progressbar.h"

namespace ui {

class TApplication;
// What the backend keeps per shown form: its Escape watch and its frame
// sync with a compositing manager. Opaque outside the backend.
class TEscapeWatch;
class TFrameSync;
struct TPaintedReading;

// There is no display to open; what the program does then is its own affair.
class ENoDisplay : public Exception {
 public:
  using Exception::Exception;
};

// How a program ends when the display fails it. The platform ends it from
// inside Xlib, after one line on stderr, with std::quick_exit: functions
// registered with std::at_quick_exit run, destructors do not. A protocol
// error that leaves the connection usable only prints its line (once per
// kind) and the program goes on.
constexpr int ExitDisplayLost = 1;      // the connection to the X server broke
constexpr int ExitWindowDestroyed = 3;  // another client destroyed the main form's window

template <typename Form>
using TFormEvent = void (Form::*)(TObject* Sender);

// One control of a layout: how to make it and what it starts with.
template <typename Form>
struct TControlRow {
  const char* Name;
  TControl* (*Create)(Form& form);  // makes the control and stores it in the form's member
  int Left, Top, Width, Height;
  int TabOrder;  // NoTab for windowless controls
  const char* Text;
  TControlSettings Settings;
  TFormEvent<Form> Event = nullptr;  // OnClick of a button, OnPaint of a paint box
};
constexpr int NoTab = -1;

template <typename Form>
struct TFormLayout {
  const char* Caption;
  int Width, Height;  // outer size, window frame included
  TColor Color;
  int FontHeight;
  const char* const* Icon;  // XPM, 32x32
  TFormEvent<Form> OnCreate;
  TFormEvent<Form> OnDestroy;
  std::span<const TControlRow<Form>> Controls;
};

namespace detail {
template <typename T>
struct MemberOf;
template <typename Form, typename Control>
struct MemberOf<Control* Form::*> {
  using FormType = Form;
  using ControlType = Control;
};
}  // namespace detail

// The Create entry of a layout row for the form member `Member`: the
// member's type says which control to make.
template <auto Member>
TControl* Field(typename detail::MemberOf<decltype(Member)>::FormType& form) {
  using Control = typename detail::MemberOf<decltype(Member)>::ControlType;
  auto* control = new Control(&form);
  form.*Member = control;
  return control;
}

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TColor Color = clBtnFace;
  TFont* const Font = &font_;

  void Show();  // centred on the screen at its outer size
  void Hide();
  bool Visible() const;
  AnsiString Caption() const { return caption_; }
  void SetCaption(const AnsiString& caption);
  // Outer size in pixels, frame included, as the layout gives it (scaled).
  int OuterWidth() const { return outer_width_; }
  int OuterHeight() const { return outer_height_; }
  TControl* FindControl(const AnsiString& name) const;
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }

  TNativeHandle WindowHandle() const;  // the backend's id of the window (see TNativeHandle); 0 while not shown
  TRect Viewport() const;              // the visible client area, window coordinates
  // The size of the window inside its frame.
  int ClientWidth() const;
  int ClientHeight() const;
  // Resizes the window, frame left out, where it is.
  void SetClientSize(int width, int height);
  // Scrolls the client area so that layout point (x, y) shows at the view's
  // top-left corner, as far as the layout reaches.
  void ScrollTo(int x, int y);
  // The control that has the keyboard focus; nullptr when none of the
  // form's controls has it.
  TControl* ActiveControl() const;

 protected:
  template <typename Form>
  void Load(Form& self, const TFormLayout<Form>& layout) {
    BeginLoad(layout.Caption, layout.Width, layout.Height, layout.Color, layout.FontHeight, layout.Icon);
    if (layout.OnCreate) OnCreate = [&self, e = layout.OnCreate](TObject* s) { (self.*e)(s); };
    if (layout.OnDestroy) OnDestroy = [&self, e = layout.OnDestroy](TObject* s) { (self.*e)(s); };
    for (const TControlRow<Form>& row : layout.Controls) {
      TControl* control = row.Create(self);
      TNotifyEvent handler;
      if (row.Event) handler = [&self, e = row.Event](TObject* s) { (self.*e)(s); };
      PlaceControl(control, row.Name, row.Left, row.Top, row.Width, row.Height, row.TabOrder, row.Text, row.Settings,
                   std::move(handler));
    }
    EndLoad();
  }

 private:
  friend class TControl;
  friend class TApplication;
  friend class TStoppableRun;
  friend TPaintedReading WaitForPainted(const TForm& form);
  void Update();  // paints the window's pending areas now
  void AdoptPeer(TControl* control);
  void DoCreate();
  void DoDestroy();
  void BeginLoad(const char* caption, int width, int height, TColor color, int font_height,
                 const char* const* icon);
  void PlaceControl(TControl* control, const char* name, int left, int top, int width, int height, int tab_order,
                    const char* text, const TControlSettings& settings, TNotifyEvent handler);
  void EndLoad();
  // The controls in the order Tab visits them, those that are no tab stop
  // (they never take focus) first.
  std::vector<TControl*> TabOrdered() const;
  void Close();

  class FormWindow;
  class ClientArea;
  FormWindow* window_ = nullptr;
  ClientArea* client_ = nullptr;
  std::vector<std::unique_ptr<TControl>> controls_;
  AnsiString caption_;
  TFont font_;
  int outer_width_ = 0, outer_height_ = 0;
  bool loading_ = false;  // between BeginLoad and EndLoad
  std::unique_ptr<TEscapeWatch> escape_watch_;  // made at the first run
  std::unique_ptr<TFrameSync> frame_sync_;      // while shown, where the compositor offers it
  int stoppable_runs_ = 0;                      // TStoppableRun nesting
};

// A stretch of timed work that the user can stop. While the outermost one
// lasts, the form shows the busy cursor, and Escape pressed while the form
// has the focus makes the cycle loop raise EStopped (see Cycles); the form's
// events are not handled meanwhile. Nested ones (a run-all's tests inside
// the click) add nothing. The cursor is shown, and the display has done so,
// before the constructor returns; the destructor puts it back. Make one
// before the first clock reading and let it end after the last, so that
// neither end falls inside the timed interval.
class TStoppableRun {
 public:
  explicit TStoppableRun(TForm& form);
  ~TStoppableRun();
  TStoppableRun(const TStoppableRun&) = delete;
  TStoppableRun& operator=(const TStoppableRun&) = delete;

 private:
  TForm& form_;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Opens the display; throws ENoDisplay when there is none.
  void Initialize();
  // Makes a form, stores it in `form` and raises its OnCreate. The first form
  // made is the main form: closing it ends Run.
  template <typename Form>
  void CreateForm(Form*& form) {
    form = nullptr;
    try {
      form = new Form(this);
    } catch (...) {
      form = nullptr;
      throw;
    }
    Adopt(form);
  }
  // Shows the main form and dispatches events until the application is told
  // to terminate.
  void Run();
  // Dispatches the events that are pending and does the pending paints,
  // without waiting for more.
  void ProcessMessages();
  // Every form's Update at once, and what is queued sent to the display:
  // what a test changed before its timed interval is shown before it.
  void Update();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // The modal error box: error icon, the message, OK; the title is Title.
  void ShowException(const std::exception& error);
  // The modal box up now, as it shows: its title and its message; none
  // while no modal box is up. CloseModalBox closes it as its OK does.
  struct TModalBox {
    std::string Title, Message;
  };
  std::optional<TModalBox> ModalBox() const;
  void CloseModalBox();
  // Hides each form, raises its OnDestroy and deletes it; what happens to
  // every form left when the program exits.
  void DestroyForms();
  void DestroyForm(TForm* form);
  TForm* MainForm() const { return main_form_; }
  AnsiString Title;

 private:
  void Adopt(TForm* form);
  std::vector<TForm*> forms_;
  TForm* main_form_ = nullptr;
  bool terminated_ = false;
};

// The one application object, made before the program's entry runs.
extern TApplication* Application;

}  // namespace ui
