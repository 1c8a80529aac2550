// drawbench-xres WINDOW: the X resources the client that made WINDOW holds,
// as the server counts them (the X-Resource extension), on one line:
//   windows=N pixmaps=N gcs=N pictures=N glyphsets=N pixmap_bytes=N
// The soak check (bench/soak.sh) reads it; a count that climbs from one
// round to the next is a resource the program makes and never frees.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
  if (argc != 2 || window == 0 || *end != '\0') {
    std::fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "drawbench-xres: cannot open the X display\n");
    return 1;
  }
  int event_base, error_base;
  if (!XResQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "drawbench-xres: the X server has no X-Resource extension\n");
    return 1;
  }
  // The client is the one whose resource-id range holds the window.
  int client_count = 0;
  XResClient* clients = nullptr;
  XResQueryClients(display, &client_count, &clients);
  XID base = 0;
  for (int i = 0; i < client_count; ++i)
    if ((window & ~clients[i].resource_mask) == clients[i].resource_base) base = clients[i].resource_base;
  XFree(clients);
  if (!base) {
    std::fprintf(stderr, "drawbench-xres: no client owns window 0x%lx\n", window);
    return 1;
  }

  struct Count {
    const char* type;  // the server's name for the resource type
    const char* key;
    int n = 0;
  } counts[] = {{"WINDOW", "windows"}, {"PIXMAP", "pixmaps"}, {"GC", "gcs"}, {"PICTURE", "pictures"},
                {"GLYPHSET", "glyphsets"}};
  int type_count = 0;
  XResType* types = nullptr;
  XResQueryClientResources(display, base, &type_count, &types);
  for (int i = 0; i < type_count; ++i) {
    char* name = XGetAtomName(display, types[i].resource_type);
    for (Count& c : counts)
      if (name && std::strcmp(name, c.type) == 0) c.n = static_cast<int>(types[i].count);
    XFree(name);
  }
  XFree(types);
  unsigned long pixmap_bytes = 0;
  XResQueryClientPixmapBytes(display, base, &pixmap_bytes);

  std::string line;
  for (const Count& c : counts) line += std::string(c.key) + "=" + std::to_string(c.n) + " ";
  std::printf("%spixmap_bytes=%lu\n", line.c_str(), pixmap_bytes);
  XCloseDisplay(display);
  return 0;
}
