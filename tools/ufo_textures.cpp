// The saucer's textures, painted pixel by pixel from integer hashes, so every
// run gives the same bytes: brushed metal panels for the hull, cyan lamps for
// the part that glows, tinted glass for the dome.
#include "ufo.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace ufo {
namespace {

struct Color {
    double R, G, B;
};

Color operator*(Color c, double k) { return {c.R * k, c.G * k, c.B * k}; }
Color operator+(Color a, Color b) { return {a.R + b.R, a.G + b.G, a.B + b.B}; }
Color Mix(Color a, Color b, double t) { return a * (1 - t) + b * t; }

double Smooth(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A well-mixed 32-bit hash of a lattice point and a seed.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Uniform in [-1, 1).
double Signed(int32_t x, int32_t y, uint32_t seed) { return Hash(x, y, seed) / 2147483648.0 - 1.0; }

// Smoothly interpolated lattice noise in [-1, 1], with cells of sx by sy
// pixels, wrapping every `wrap` cells across so sector edges meet.
double ValueNoise(double x, double y, double sx, double sy, int wrap, uint32_t seed) {
    double fx = x / sx, fy = y / sy;
    int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    double tx = Smooth(0, 1, fx - ix), ty = Smooth(0, 1, fy - iy);
    auto at = [&](int cx, int cy) { return Signed(((cx % wrap) + wrap) % wrap, cy, seed); };
    double top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
    double bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

struct Canvas {
    int Width, Height;
    std::vector<Color> Pixels;
    Canvas(int w, int h, Color fill) : Width(w), Height(h), Pixels(static_cast<size_t>(w) * h, fill) {}
    Color& At(int x, int y) { return Pixels[static_cast<size_t>(y) * Width + x]; }

    Image ToImage(const char* name) const {
        Image image{name, Width, Height, {}};
        image.Rgb.reserve(Pixels.size() * 3);
        for (const Color& c : Pixels)
            for (double v : {c.R, c.G, c.B})
                image.Rgb.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
        return image;
    }
};

// Hull: one sector of plating, u across the sector, v from the dome out to the
// rim. Rows of panels in a brick pattern, grooved seams with a lit and a shaded
// lip, rivets along every seam, and vents, hatches and markings in some panels.
constexpr int HullSize = 512;
constexpr int RowEdges[] = {0, 70, 168, 290, 408, 512};

struct Panel {
    int X0, Y0, X1, Y1;
    uint32_t Id;
};

Panel PanelAt(int x, int y) {
    int row = 0;
    while (y >= RowEdges[row + 1]) ++row;
    const int even[] = {0, 256, 512}, odd[] = {0, 128, 384, 512};
    const int* cuts = row % 2 == 0 ? even : odd;
    int n = row % 2 == 0 ? 2 : 3, col = 0;
    while (col + 1 < n && x >= cuts[col + 1]) ++col;
    return {cuts[col], RowEdges[row], cuts[col + 1], RowEdges[row + 1], static_cast<uint32_t>(row * 4 + col)};
}

// How much a groove or raised lip changes the brightness at distances from a
// panel's four edges: a dark groove, a lit lip on the top and left, a shaded
// one on the bottom and right.
double Bevel(double left, double top, double right, double bottom, double width) {
    double nearest = std::min({left, top, right, bottom});
    if (nearest < width) return 0.36;
    if (std::min(left, top) < width + 1.5) return 1.12;
    if (std::min(right, bottom) < width + 1.5) return 0.82;
    return 1.0;
}

// A domed rivet head lit from the top left; 1 where there is none.
double Rivet(double dx, double dy, double radius) {
    double d = std::sqrt(dx * dx + dy * dy);
    if (d > radius + 0.8) return 1.0;
    if (d > radius) return 0.7;  // the dark ring where the head meets the plate
    return 1.0 + 0.45 * (-dx - dy) / (radius * 1.41);
}

double PanelRivets(const Panel& p, int x, int y) {
    const double inset = 6, spacing = 14, radius = 1.9;
    double left = p.X0 + inset, right = p.X1 - 1 - inset, top = p.Y0 + inset, bottom = p.Y1 - 1 - inset;
    auto nearest = [&](double pos, double from, double to) {
        return std::clamp(std::round((pos - from) / spacing) * spacing + from, from, to);
    };
    double cx = nearest(x, left, right), cy = nearest(y, top, bottom);
    for (double ry : {top, bottom})
        if (double r = Rivet(x - cx, y - ry, radius); r != 1.0) return r;
    for (double rx : {left, right})
        if (double r = Rivet(x - rx, y - cy, radius); r != 1.0) return r;
    return 1.0;
}

// Horizontal slots in a rectangle in the middle of the panel.
double Vent(const Panel& p, int x, int y) {
    int w = (p.X1 - p.X0) * 2 / 5, h = (p.Y1 - p.Y0) * 2 / 5;
    int x0 = (p.X0 + p.X1 - w) / 2, y0 = (p.Y0 + p.Y1 - h) / 2;
    if (x < x0 || x >= x0 + w || y < y0 || y >= y0 + h) return 1.0;
    int edge = std::min({x - x0, y - y0, x0 + w - 1 - x, y0 + h - 1 - y});
    if (edge < 2) return 0.55;
    int phase = (y - y0) % 7;
    if (phase < 3) return 0.35;  // the slot's dark opening
    if (phase == 3) return 1.2;  // the lit lower lip of the slot
    return 0.92;
}

// An inset hatch with its own seam, a shaded inside and a handle.
double Hatch(const Panel& p, int x, int y) {
    const int margin = 20;
    double l = x - (p.X0 + margin), t = y - (p.Y0 + margin);
    double r = (p.X1 - 1 - margin) - x, b = (p.Y1 - 1 - margin) - y;
    if (std::min({l, t, r, b}) < 0) return 1.0;
    double k = Bevel(r, b, l, t, 1.2);  // sunk: the lit lip is on the far side
    if (k != 1.0) return k;
    int hx = (p.X0 + p.X1) / 2, hy = p.Y1 - 1 - margin - 12;
    if (std::abs(x - hx) < 10 && std::abs(y - hy) < 2) return y < hy ? 1.2 : 0.6;
    return 0.94;
}

// Small serial marks: a row of tiny blocks, fine detail that shows filtering.
double SerialMarks(const Panel& p, int x, int y) {
    int x0 = p.X0 + 16, y0 = p.Y1 - 18;
    if (y < y0 || y >= y0 + 5 || x < x0 || x >= x0 + 60) return 1.0;
    int cell = (x - x0) / 4;
    bool on = ((x - x0) % 4 != 3) && (Hash(cell, y - y0, p.Id) & 1);
    return on ? 0.45 : 1.0;
}

Image PaintHull() {
    Canvas c(HullSize, HullSize, {0, 0, 0});
    const Color metal{0.70, 0.71, 0.74};
    for (int y = 0; y < HullSize; ++y) {
        for (int x = 0; x < HullSize; ++x) {
            Panel p = PanelAt(x, y);
            double tone = 1.0 + 0.06 * Signed(static_cast<int>(p.Id), 7, 11);
            Color col = metal * tone;
            double grain = 0.035 * ValueNoise(x, y, 128, 128, 4, 1) + 0.02 * ValueNoise(x, y, 32, 32, 16, 2) +
                           0.025 * ValueNoise(x, y, 64, 1.5, 8, 3) + 0.018 * Signed(x, y, 4);
            col = col + Color{grain, grain, grain * 1.05};

            uint32_t kind = Hash(static_cast<int>(p.Id), 0, 21) % 5;
            // A painted band across the panel: deep blue on some, red on one.
            if (kind == 3 && y - p.Y0 > 24 && y - p.Y0 < 38) col = Color{0.16, 0.26, 0.58} * tone;
            if (kind == 3 && y - p.Y0 == 40) col = Color{0.9, 0.9, 0.88};
            if (p.Id == 5 && y - p.Y0 > 24 && y - p.Y0 < 34) col = Color{0.62, 0.14, 0.10};

            double k = Bevel(x - p.X0, y - p.Y0, p.X1 - 1 - x, p.Y1 - 1 - y, 1.5);
            if (k == 1.0) k = PanelRivets(p, x, y);
            if (k == 1.0 && kind == 1) k = Vent(p, x, y);
            if (k == 1.0 && kind == 2) k = Hatch(p, x, y);
            if (k == 1.0) k = SerialMarks(p, x, y);
            c.At(x, y) = col * k;
        }
    }
    // Fine scratches, a little lighter than the metal.
    for (uint32_t i = 0; i < 90; ++i) {
        double x = Hash(i, 1, 31) % HullSize, y = Hash(i, 2, 31) % HullSize;
        double a = (Hash(i, 3, 31) % 1000) / 1000.0 * 3.14159, len = 6 + Hash(i, 4, 31) % 24;
        for (int s = 0; s < len; ++s) {
            int px = static_cast<int>(x + std::cos(a) * s), py = static_cast<int>(y + std::sin(a) * s);
            if (px < 3 || py < 3 || px >= HullSize - 3 || py >= HullSize - 3) break;
            c.At(px, py) = c.At(px, py) * 1.1;
        }
    }
    return c.ToImage("hull.png");
}

// Lights, in three cells from the top: one lamp of the rim's ring (rows 0-127),
// one vent of the drive ring underneath (128-191), one cabin window of the
// dome (192-255). Bright, saturated cyan on dark housing.
const Color LampCore{0.78, 1.0, 1.0}, LampBody{0.0, 0.86, 1.0}, Housing{0.10, 0.14, 0.18};
const Color Bezel{0.55, 0.60, 0.66};

void PaintLamp(Canvas& c, int y0, int y1) {
    const double cx = c.Width / 2.0, cy = (y0 + y1) / 2.0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < c.Width; ++x) {
            // The lamp is an ellipse in texels that shows round on the band.
            double dx = (x + 0.5 - cx) / 46.0, dy = (y + 0.5 - cy) / 42.0;
            double q = std::sqrt(dx * dx + dy * dy);
            Color col;
            if (q < 1.0) {
                col = Mix(LampCore, LampBody, Smooth(0.05, 0.6, q)) * (1.0 - 0.25 * Smooth(0.8, 1.0, q));
            } else if (q < 1.22) {
                col = Bezel * (1.0 + 0.3 * (-dx - dy) / q);
            } else {
                double shade = x < 5 || x >= c.Width - 5 ? 0.45 : 1.0;
                col = Housing * shade + LampBody * (0.22 * std::exp(-(q - 1.22) * 3.0));
            }
            c.At(x, y) = col;
        }
}

void PaintVent(Canvas& c, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        double v = (y - y0 + 0.5) / (y1 - y0);
        for (int x = 0; x < c.Width; ++x) {
            Color col = Mix(LampBody, LampCore, std::exp(-std::pow((v - 0.5) / 0.18, 2)));
            if (x < 12 || x >= c.Width - 12) col = Housing * 0.8;  // the ribs between vents
            else if ((y - y0) % 16 < 2) col = col * 0.35;         // the grill across
            c.At(x, y) = col;
        }
    }
}

// The window fills the part of the band above the collar; the dome's rib runs
// down each side of the cell.
void PaintCabinWindow(Canvas& c, int y0, int y1) {
    const double left = 44, right = c.Width - 44, top = y0 + 12, bottom = y0 + 36, round = 7;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < c.Width; ++x) {
            double px = x + 0.5, py = y + 0.5;
            // Distance inside a rounded rectangle (negative outside).
            double qx = std::max({left + round - px, px - (right - round), 0.0});
            double qy = std::max({top + round - py, py - (bottom - round), 0.0});
            double inside = round - std::sqrt(qx * qx + qy * qy);
            double edge = std::min({px - left, right - px, py - top, bottom - py});
            inside = std::min(inside, edge);
            Color col = Housing * (1.0 + 0.3 * (y - y0) / (y1 - y0));
            if (inside > 2.5) col = LampBody * (0.8 - 0.25 * Smooth(top, bottom, py));
            else if (inside > -2.0) col = Bezel * (inside > 0 ? 0.7 : 1.1);
            double rib = std::min(px, c.Width - px);
            if (rib < 4) col = Color{0.62, 0.64, 0.70} * (1.1 - 0.1 * rib);
            c.At(x, y) = col;
        }
}

Image PaintLights() {
    Canvas c(256, 256, {0, 0, 0});
    PaintLamp(c, 0, 128);
    PaintVent(c, 128, 192);
    PaintCabinWindow(c, 192, 256);
    return c.ToImage("lights.png");
}

// Dome: u once round the axis, v from the pole down to the cabin windows.
// Tinted glass darkening downwards with a soft band of reflected sky, held by
// eight metal ribs, a ring, a cap at the pole and a frame above the windows;
// each pane has a streak of reflected light.
Image PaintDome() {
    const int w = 512, h = 256;
    Canvas c(w, h, {0, 0, 0});
    const Color top{0.45, 0.66, 0.96}, foot{0.06, 0.15, 0.40}, metal{0.62, 0.64, 0.70};
    for (int y = 0; y < h; ++y) {
        double v = (y + 0.5) / h;
        for (int x = 0; x < w; ++x) {
            Color col = Mix(top, foot, Smooth(0.0, 1.0, v));
            col = col + Color{0.16, 0.18, 0.2} * (Smooth(0.28, 0.36, v) * (1 - Smooth(0.40, 0.50, v)));
            double n = 0.015 * ValueNoise(x, y, 16, 16, 32, 41);
            col = col + Color{n, n, n};
            // Each pane catches the light in a soft streak near its left edge.
            double pane = (x % 64 + 0.5) / 64;
            double glint = std::exp(-std::pow((pane - 0.3 + 0.15 * v) / 0.09, 2)) * (1 - Smooth(0.2, 0.7, v));
            col = col + Color{0.22, 0.24, 0.26} * glint;

            int rib = x % 64;
            double ribDist = std::min(rib, 64 - rib) + 0.5;
            bool ring = std::abs(y - 128) < 3;
            if (y < 14 || y >= h - 8 || ring) col = metal * (ring && y < 128 ? 1.15 : 0.95);
            else if (ribDist < 3.5) col = metal * (1.1 - 0.1 * ribDist);
            c.At(x, y) = col;
        }
    }
    return c.ToImage("dome.png");
}

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::vector<Image> PaintTextures() { return {PaintHull(), PaintLights(), PaintDome()}; }

std::string EncodePng(const Image& image) {
    std::string out;
    stbi_write_png_compression_level = 9;
    stbi_write_png_to_func(AppendBytes, &out, image.Width, image.Height, 3, image.Rgb.data(), image.Width * 3);
    return out;
}

}  // namespace ufo
