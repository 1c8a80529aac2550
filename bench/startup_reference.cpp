// drawbench-startup-reference: the least an Xlib/Xft program does to show a
// window of drawbench's size with one text in it. The start-up benchmark
// launches it beside drawbench; its time to the first map is the floor.
//
// Like any bare Xft program it opens its font before it maps the window, so
// the first expose can draw at once: fontconfig's start is in its time too.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr char kTitle[] = "drawbench startup reference";
constexpr char kText[] = "Form1";
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: %s\nOpens a 627x470 window titled \"%s\" with one text and waits until it is closed.\n",
                 argv[0], kTitle);
    return help ? 0 : 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "%s: cannot open the X display\n", argv[0]);
    return 1;
  }
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const Colormap colormap = DefaultColormap(display, screen);

  XftFont* font = XftFontOpen(display, screen, XFT_FAMILY, XftTypeString, "Liberation Sans", XFT_PIXEL_SIZE,
                              XftTypeDouble, 10.5, nullptr);
  if (!font) {
    std::fprintf(stderr, "%s: cannot open a font\n", argv[0]);
    return 1;
  }
  XftColor ink;
  XRenderColor black{0, 0, 0, 0xFFFF};
  XftColorAllocValue(display, visual, colormap, &black, &ink);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0xD4D0C8;  // a TrueColor screen, as the benchmark's are
  attributes.event_mask = ExposureMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 627, 470, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, kTitle);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);
  XftDraw* draw = XftDrawCreate(display, window, visual, colormap);
  XMapWindow(display, window);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == Expose && event.xexpose.count == 0) {
      XftDrawStringUtf8(draw, &ink, font, 8, 8 + font->ascent, reinterpret_cast<const FcChar8*>(kText),
                        static_cast<int>(std::strlen(kText)));
      XFlush(display);
    } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
      break;
    }
  }
  XftDrawDestroy(draw);
  XftColorFree(display, visual, colormap, &ink);
  XftFontClose(display, font);
  XCloseDisplay(display);
  return 0;
}
