// The toolkit widgets behind the controls that draw themselves: the
// platform's own, included by its .cpp files only.
#pragma once

#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

namespace ui::detail {

// Peers are made outside any open FLTK group; the form adopts them.
struct NoCurrentGroup {
  NoCurrentGroup() { Fl_Group::current(nullptr); }
};

// A windowless control's peer: its window draws it by asking the owner.
template <typename Owner>
class WindowlessPeer : NoCurrentGroup, public Fl_Widget {
 public:
  explicit WindowlessPeer(Owner* owner) : Fl_Widget(0, 0, 0, 0), owner_(owner) { clear_visible_focus(); }
  void draw() override { owner_->Paint(); }

 private:
  Owner* owner_;
};

// A child X window that can paint itself at once, outside the event loop.
template <typename Owner>
class OwnWindowPeer : NoCurrentGroup, public Fl_Window {
 public:
  explicit OwnWindowPeer(Owner* owner) : Fl_Window(0, 0, 1, 1), owner_(owner) {
    end();
    box(FL_NO_BOX);  // Paint covers every pixel
    clear_visible_focus();
  }
  void draw() override { owner_->Paint(); }
  // Paints now. An expose region still pending goes through the toolkit,
  // which clips to it and consumes it; otherwise the owner paints itself.
  void Update() {
    if (!shown()) return;
    if (damage() & FL_DAMAGE_EXPOSE) {
      Fl_Window::flush();
    } else {
      owner_->Paint();
    }
    clear_damage();
  }

 private:
  Owner* owner_;
};

}  // namespace ui::detail
