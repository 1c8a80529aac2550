// The one header of the Wayland backend that code outside platform/ may
// include (the window tests): what the form's window shows, read from the
// backend's own copy of its pictures.
#pragma once

#include <string>

#include "forms.h"

struct wl_display;
struct wl_shm;
struct wl_surface;
struct wp_presentation;
struct wp_viewport;

namespace ui::wayland {

// Writes the form's client area as the compositor is given it (the form's
// picture with each control's own window laid over it) to a PNG file;
// false when the form is not shown or the file cannot be written.
bool WriteFormPng(const TForm& form, const std::string& path);
// The pixel at (x, y) of the client area, 0xRRGGBB, as WriteFormPng would write it.
uint32_t FormPixel(const TForm& form, int x, int y);
// Writes the error box's client area, while it is up, to a PNG file.
bool WriteModalBoxPng(const std::string& path);
// Whether what the compositor was given last, for the form and for each
// control's own window, is the picture the backend holds: each buffer of a
// pool caught up with the commits it missed.
bool ShownMatchesPicture(const TForm& form);
// Input as the seat's listeners hand it to the event loop, for tests on a
// compositor without input devices: what follows the protocol is the same.
// A left click at (x, y) of the client area; a key (an xkb keysym, its text)
// while the form has the keyboard; the frame's close button.
void SimulateClick(const TForm& form, int x, int y);
void SimulateKey(const TForm& form, uint32_t keysym, const std::string& text = {}, bool shift = false);
void SimulateClose(const TForm& form);
// The compositor's family as the backend's connection tells it ("weston", "mutter").
std::string CompositorName();
// How WaitForPainted finds the painted figure, for bench/wayland_painted.sh
// to compare: the feedback of the run's last commit, every commit of the run
// asking for one (the program's way), or one more commit of the whole
// picture after the run, the run's commits asking for none (the way before).
enum class TPaintedWay { LastCommit, ExtraCommit };
void SetPaintedWay(TPaintedWay way);
// The buffer scale the form's picture is drawn at.
int FormBufferScale(const TForm& form);
// Every output says it has the integer scale `scale`, as its wl_output.scale
// event would: for a change of scale while the window is open, which a
// headless compositor cannot make.
void SimulateOutputScale(int scale);

// What a bare client in the same process needs to commit pictures of its
// own to the surfaces the window commits (the overhead report): the
// connection's objects, and per surface its viewport (null without one) and
// buffer scale.
struct TSurfaceAccess {
  wl_surface* Surface = nullptr;  // null while the window is not shown
  wp_viewport* Viewport = nullptr;
  int Scale = 1;
};
TSurfaceAccess FormSurface(const TForm& form);
// A static text's or progress bar's own surface (a subsurface of the form's).
TSurfaceAccess OwnSurface(const TControl& control);
wl_display* Display();
wl_shm* Shm();
wp_presentation* Presentation();  // null where the compositor offers none

}  // namespace ui::wayland
