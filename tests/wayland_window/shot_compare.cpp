// wayland_shot_compare REFERENCE SCREEN OUT_DIR TOLERANCE SHARE TILE_MOST EDGES [X,Y,W,H...]
// Finds the reference picture (the X11 window's client area) on a screenshot
// of the Wayland compositor's output and compares the two pixel by pixel.
// Prints where it found it and how far the two differ; exits 0 when the
// largest channel difference is at most TOLERANCE on at least SHARE percent
// of the pixels, on no more than TILE_MOST pixels of any 16x16 tile (text
// anti-aliased differently leaves single pixels here and there; a control
// moved or drawn wrong leaves a patch), and the area on the screen ends
// where the reference does at the EDGES named (t, b, l, r: a larger area
// goes on past an edge in the client's own colours),
// 1 when not (with the Wayland area and a difference image in OUT_DIR),
// Rectangles after EDGES (client coordinates) are left out of the counts:
// state that differs by backend, not drawing (the focus mark).
// 3 when nothing on the screen resembles the reference, 2 on bad input. PNGs are read and written with cairo.
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TPicture {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> Surface{nullptr, cairo_surface_destroy};
  int Width = 0, Height = 0, Stride = 0;
  const unsigned char* Data = nullptr;

  uint32_t At(int x, int y) const { return *reinterpret_cast<const uint32_t*>(Data + y * Stride + x * 4); }
};

bool Load(const char* path, TPicture& picture) {
  picture.Surface.reset(cairo_image_surface_create_from_png(path));
  if (cairo_surface_status(picture.Surface.get()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, cairo_status_to_string(cairo_surface_status(picture.Surface.get())));
    return false;
  }
  const cairo_format_t format = cairo_image_surface_get_format(picture.Surface.get());
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) {
    std::fprintf(stderr, "%s: not an RGB picture\n", path);
    return false;
  }
  picture.Width = cairo_image_surface_get_width(picture.Surface.get());
  picture.Height = cairo_image_surface_get_height(picture.Surface.get());
  picture.Stride = cairo_image_surface_get_stride(picture.Surface.get());
  picture.Data = cairo_image_surface_get_data(picture.Surface.get());
  return true;
}

// The largest difference of the red, green and blue channels.
int Difference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return most;
}

// How many pixels of `reference` differ by more than `tolerance` from the
// screen at (left, top); counting stops past `enough`. `step` samples a grid.
long Mismatches(const TPicture& reference, const TPicture& screen, int left, int top, int tolerance, int step, long enough) {
  long bad = 0;
  for (int y = 0; y < reference.Height; y += step)
    for (int x = 0; x < reference.Width; x += step)
      if (Difference(reference.At(x, y), screen.At(left + x, top + y)) > tolerance && ++bad > enough) return bad;
  return bad;
}

void Save(cairo_surface_t* surface, const std::string& path) {
  if (cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS)
    std::printf("saved %s\n", path.c_str());
  else
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s REFERENCE SCREEN OUT_DIR TOLERANCE SHARE TILE_MOST EDGES [X,Y,W,H...]\n", argv[0]);
    return 2;
  }
  struct TArea {
    int X, Y, W, H;
  };
  std::vector<TArea> masked;
  const std::string edges = argv[7];
  for (int i = 8; i < argc; ++i) {
    TArea a{};
    if (std::sscanf(argv[i], "%d,%d,%d,%d", &a.X, &a.Y, &a.W, &a.H) != 4) {
      std::fprintf(stderr, "not a rectangle X,Y,W,H: %s\n", argv[i]);
      return 2;
    }
    masked.push_back(a);
  }
  auto is_masked = [&](int x, int y) {
    for (const TArea& a : masked)
      if (x >= a.X && x < a.X + a.W && y >= a.Y && y < a.Y + a.H) return true;
    return false;
  };
  TPicture reference, screen;
  if (!Load(argv[1], reference) || !Load(argv[2], screen)) return 2;
  const std::string out = argv[3];
  const int tolerance = std::atoi(argv[4]);
  const double share = std::atof(argv[5]) / 100;
  const long tile_most = std::atol(argv[6]);
  if (reference.Width > screen.Width || reference.Height > screen.Height) {
    std::fprintf(stderr, "the reference (%dx%d) is larger than the screen (%dx%d)\n", reference.Width, reference.Height,
                 screen.Width, screen.Height);
    return 2;
  }

  // Where on the screen does the reference fit best? A coarse grid of its
  // pixels rules out most positions after a few looks (a position where
  // half of them differ is not the window); the finer grid decides among
  // the rest, giving up on a position as soon as it is worse than the best.
  constexpr int kCoarse = 41, kFine = 7;
  long coarse_samples = 0;
  for (int y = 0; y < reference.Height; y += kCoarse)
    for (int x = 0; x < reference.Width; x += kCoarse) ++coarse_samples;
  long best = -1;
  int best_x = 0, best_y = 0;
  for (int y = 0; y + reference.Height <= screen.Height; ++y)
    for (int x = 0; x + reference.Width <= screen.Width; ++x) {
      if (Mismatches(reference, screen, x, y, tolerance, kCoarse, coarse_samples / 2) > coarse_samples / 2) continue;
      const long bad = Mismatches(reference, screen, x, y, tolerance, kFine, best < 0 ? 1L << 40 : best);
      if (best < 0 || bad < best) best = bad, best_x = x, best_y = y;
    }
  if (best < 0) {
    std::printf("the %dx%d client area is nowhere on the %dx%d screen\n", reference.Width, reference.Height, screen.Width,
                screen.Height);
    return 3;
  }

  // The figures at that position: how many pixels differ by how much.
  const std::array<int, 7> bounds = {0, 2, 4, 8, 16, 32, 64};
  std::array<long, bounds.size() + 1> histogram{};
  long total = 0;
  long within = 0;
  constexpr int kTile = 16;
  const int tiles_across = (reference.Width + kTile - 1) / kTile;
  std::vector<long> tile_bad(size_t(tiles_across) * ((reference.Height + kTile - 1) / kTile));
  int largest = 0;
  cairo_surface_t* difference = cairo_image_surface_create(CAIRO_FORMAT_RGB24, reference.Width, reference.Height);
  unsigned char* diff_data = cairo_image_surface_get_data(difference);
  const int diff_stride = cairo_image_surface_get_stride(difference);
  cairo_surface_flush(difference);
  for (int y = 0; y < reference.Height; ++y)
    for (int x = 0; x < reference.Width; ++x) {
      const uint32_t want = reference.At(x, y);
      if (is_masked(x, y)) {
        *reinterpret_cast<uint32_t*>(diff_data + y * diff_stride + x * 4) = 0x00c000u;  // left out: green
        continue;
      }
      ++total;
      const int d = Difference(want, screen.At(best_x + x, best_y + y));
      largest = std::max(largest, d);
      within += d <= tolerance;
      if (d > tolerance) ++tile_bad[size_t(y / kTile) * tiles_across + x / kTile];
      size_t bin = 0;
      while (bin < bounds.size() && d > bounds[bin]) ++bin;
      ++histogram[bin];
      // Out of tolerance in red on the reference faded to a light grey;
      // within it, a difference shows as a shade of blue.
      const int grey = 160 + (((want >> 16 & 0xff) + (want >> 8 & 0xff) + (want & 0xff)) / 3) * 95 / 255;
      uint32_t shown = d > tolerance ? 0xff0000u : d > 0 ? uint32_t(std::max(0, grey - d * 8)) << 16 | uint32_t(std::max(0, grey - d * 8)) << 8 | 0xffu
                                              : uint32_t(grey) * 0x010101u;
      *reinterpret_cast<uint32_t*>(diff_data + y * diff_stride + x * 4) = shown;
    }
  cairo_surface_mark_dirty(difference);

  // The Wayland client area must end where the reference does: a larger one
  // goes on past an edge in the client's own colours, where a frame, its
  // shadow or the desktop lies instead. Each edge on its own.
  const char* const edge_names[] = {"top", "bottom", "left", "right"};
  const char edge_letters[] = "tblr";
  double edge_share[4] = {};
  auto edge = [&](int sx, int sy, int rx, int ry, long& seen, long& same) {
    if (sx < 0 || sy < 0 || sx >= screen.Width || sy >= screen.Height) return;
    ++seen;
    same += Difference(screen.At(sx, sy), reference.At(rx, ry)) <= tolerance;
  };
  for (int side = 0; side < 4; ++side) {
    long seen = 0, same = 0;
    if (side < 2)
      for (int x = 0; x < reference.Width; ++x)
        edge(best_x + x, side == 0 ? best_y - 1 : best_y + reference.Height, x, side == 0 ? 0 : reference.Height - 1,
             seen, same);
    else
      for (int y = 0; y < reference.Height; ++y)
        edge(side == 2 ? best_x - 1 : best_x + reference.Width, best_y + y, side == 2 ? 0 : reference.Width - 1, y,
             seen, same);
    edge_share[side] = seen ? double(same) / seen : 0;
  }
  double ring_share = 0;  // the worst edge checked
  for (int side = 0; side < 4; ++side)
    if (edges.find(edge_letters[side]) != std::string::npos) ring_share = std::max(ring_share, edge_share[side]);

  const auto worst_tile = std::max_element(tile_bad.begin(), tile_bad.end());
  const long worst = *worst_tile;
  const int worst_x = int(worst_tile - tile_bad.begin()) % tiles_across * kTile;
  const int worst_y = int(worst_tile - tile_bad.begin()) / tiles_across * kTile;
  const double matching = double(within) / total;
  std::printf("client area %dx%d found at %d,%d of the %dx%d screen\n", reference.Width, reference.Height, best_x, best_y,
              screen.Width, screen.Height);
  std::printf("largest channel difference %d; pixels by difference:", largest);
  for (size_t i = 0; i < histogram.size(); ++i) {
    if (i < bounds.size())
      std::printf(" <=%d: %.3f%%", bounds[i], 100.0 * histogram[i] / total);
    else
      std::printf(" >%d: %.3f%%", bounds.back(), 100.0 * histogram[i] / total);
  }
  std::printf("\nwithin %d: %.3f%% of %ld pixels (at least %.3f%% wanted)\n", tolerance, 100 * matching, total, 100 * share);
  std::printf("most out of tolerance in one %dx%d tile: %ld, at %d,%d (at most %ld wanted)\n", kTile, kTile, worst, worst_x,
              worst_y, tile_most);
  std::printf("just outside the area, the share of pixels that continue its edge (at most 50%% wanted where checked):");
  for (int side = 0; side < 4; ++side)
    std::printf(" %s %.1f%%%s", edge_names[side], 100 * edge_share[side],
                edges.find(edge_letters[side]) != std::string::npos ? "" : " (not checked)");
  std::printf("\n");

  const bool pass = matching >= share && worst <= tile_most && ring_share <= 0.5;
  if (!pass) {
    cairo_surface_t* found = cairo_surface_create_for_rectangle(screen.Surface.get(), best_x, best_y, reference.Width,
                                                                reference.Height);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, reference.Width, reference.Height);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, found, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    Save(copy, out + "/wayland.png");
    Save(reference.Surface.get(), out + "/x11.png");
    Save(difference, out + "/difference.png");
    cairo_surface_destroy(copy);
    cairo_surface_destroy(found);
  }
  cairo_surface_destroy(difference);
  return pass ? 0 : 1;
}
