// The saucer's shape: pieces of an outline in the (radius, height) plane, each
// turned about the Y axis into a band of quads. Pieces meet with separate
// vertices, so the edges between them stay hard.
#include "ufo.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace ufo {
namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int AroundSteps = 48;      // columns around the axis
constexpr double TiltDegrees = 20;   // the top leans this far towards the viewer

struct Point {
    double R, Y;
};

// One piece of the outline, traced from the top of the saucer towards its
// bottom, so the outside is on the left of the direction of travel.
struct Piece {
    std::function<Point(double)> Curve;  // t in [0, 1]
    int Steps;
    uint32_t Material;
    int Sectors;  // the texture spans u U0..U1 once per sector around the axis
    double V0, V1;
    double U0 = 0.0, U1 = 1.0;
};

// The dome's ellipse from its pole (t 0) to its foot (t 1) inside the collar.
Point DomeOutline(double t) {
    double phi = t * Pi / 2;
    return {19.0 * std::sin(phi), 11.0 + 15.0 * std::cos(phi)};
}

std::vector<Piece> Outline() {
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    return {
        // A beacon on the dome's top, lit by the lamp's bright core.
        {[](double t) {
             double phi = t * Pi * 0.8;
             return Point{2.0 * std::sin(phi), 26.7 + 2.0 * std::cos(phi)};
         },
         5, Lights, 1, 0.22, 0.28, 0.46, 0.54},
        // The glass dome, an ellipsoid cap, down to the band of cabin windows.
        {[](double t) { return DomeOutline(t * 0.6); }, 7, Dome, 1, 0.0, 1.0},
        // The band of lit cabin windows, one per pane, down into the collar.
        {[](double t) { return DomeOutline(0.6 + 0.4 * t); }, 4, Lights, 8, 0.75, 1.0},
        // The collar round the dome's foot, a half-round bead.
        {[](double t) {
             return Point{21.0 - 2.5 * std::cos(Pi * t), 10.0 + 2.5 * std::sin(Pi * t)};
         },
         6, Trim, 1, 0.0, 1.0},
        // The upper hull, a lens that steepens towards the rim.
        {[=](double t) { return Point{lerp(23.5, 57.0, t), 2.4 + 7.6 * (1 - t * t)}; },
         8, Hull, 12, 0.0, 1.0},
        // The rim's upper lip.
        {[=](double t) { return Point{lerp(57.0, 59.6, t), 2.4 - 0.6 * t * t}; }, 2, Trim, 1, 0.0, 1.0},
        // The ring of lights, a bulging band round the rim.
        {[](double t) { return Point{59.6 + 0.6 * std::sin(Pi * t), 1.8 - 3.6 * t}; },
         4, Lights, 48, 0.0, 0.5},
        // The rim's lower lip.
        {[=](double t) { return Point{lerp(59.6, 56.0, t), -1.8 - 1.2 * t * t}; }, 2, Trim, 1, 0.0, 1.0},
        // The lower hull, flatter than the upper one.
        {[](double t) {
             double s = 1 - t;
             return Point{16.0 + 40.0 * s, -9.5 + 6.5 * s * s};
         },
         8, Hull, 12, 1.0, 0.0},
        // The drive ring underneath, glowing with the rim.
        {[](double t) { return Point{16.0 - 6.0 * t, -9.5 - 1.3 * std::sin(Pi * t)}; },
         4, Lights, 12, 0.5, 0.75},
        // The plate at the centre of the underside.
        {[](double t) { return Point{10.0 * (1 - t), -9.5}; }, 1, Trim, 1, 0.0, 1.0},
    };
}

// The outward normal of the outline at t, from a central difference.
Point OutlineNormal(const Piece& piece, double t) {
    const double h = 1e-4;
    Point a = piece.Curve(t - h), b = piece.Curve(t + h);
    double dr = b.R - a.R, dy = b.Y - a.Y;
    double len = std::sqrt(dr * dr + dy * dy);
    return {-dy / len, dr / len};
}

void AddPiece(Model& model, const Piece& piece) {
    const int perSector = AroundSteps / piece.Sectors;
    const int columns = perSector + 1;
    for (int sector = 0; sector < piece.Sectors; ++sector) {
        uint32_t base = static_cast<uint32_t>(model.Vertices.size());
        for (int k = 0; k <= piece.Steps; ++k) {
            double t = static_cast<double>(k) / piece.Steps;
            Point p = piece.Curve(t);
            Point n = OutlineNormal(piece, t);
            for (int c = 0; c < columns; ++c) {
                double theta = 2 * Pi * (sector * perSector + c) / AroundSteps;
                double cs = std::cos(theta), sn = std::sin(theta);
                Vertex v;
                v.Position[0] = static_cast<float>(p.R * cs);
                v.Position[1] = static_cast<float>(p.Y);
                v.Position[2] = static_cast<float>(p.R * sn);
                v.Normal[0] = static_cast<float>(n.R * cs);
                v.Normal[1] = static_cast<float>(n.Y);
                v.Normal[2] = static_cast<float>(n.R * sn);
                v.TexCoord[0] = static_cast<float>(piece.U0 + (piece.U1 - piece.U0) * c / perSector);
                v.TexCoord[1] = static_cast<float>(piece.V0 + (piece.V1 - piece.V0) * t);
                model.Vertices.push_back(v);
            }
        }
        // Ring k lies above ring k+1 and column c left of c+1 seen from
        // outside, so a, b, e, d run clockwise there. At a pole the two
        // corners on the axis are one point and the quad is a triangle.
        for (int k = 0; k < piece.Steps; ++k) {
            bool topPole = piece.Curve(static_cast<double>(k) / piece.Steps).R < 1e-9;
            bool bottomPole = piece.Curve(static_cast<double>(k + 1) / piece.Steps).R < 1e-9;
            for (int c = 0; c < perSector; ++c) {
                uint32_t a = base + k * columns + c, b = a + 1;
                uint32_t d = a + columns, e = d + 1;
                Face f = {4, {a, b, e, d}, piece.Material};
                if (topPole) f = {3, {a, e, d, 0}, piece.Material};
                if (bottomPole) f = {3, {a, b, e, 0}, piece.Material};
                model.Faces.push_back(f);
            }
        }
    }
}

// Leans the saucer's top towards the viewer, who looks along +Z: a turn about
// X of positions and normals alike. It is baked into the vertices, and the
// frame stays the identity, so what the viewer shows does not hang on how a
// reader carries normals through a frame's matrix.
void Tilt(Model& model, double degrees) {
    double a = -degrees * Pi / 180;
    double c = std::cos(a), s = std::sin(a);
    auto turn = [&](float* v) {
        double y = v[1], z = v[2];
        v[1] = static_cast<float>(y * c - z * s);
        v[2] = static_cast<float>(y * s + z * c);
    };
    for (Vertex& v : model.Vertices) {
        turn(v.Position);
        turn(v.Normal);
    }
}

// Moves the model so that its bounding box is centred on the origin: the
// viewer turns the model about its centre.
void CentreOnOrigin(Model& model) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const Vertex& v : model.Vertices)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v.Position[k]);
            hi[k] = std::max(hi[k], v.Position[k]);
        }
    for (Vertex& v : model.Vertices)
        for (int k = 0; k < 3; ++k) v.Position[k] -= (lo[k] + hi[k]) / 2;
}

std::vector<Material> Materials() {
    return {
        {"HullMetal", {0.80f, 0.81f, 0.84f, 1.0f}, 32.0f, {0.6f, 0.6f, 0.6f}, {0.07f, 0.07f, 0.08f}, "hull.png"},
        {"RimLights", {1.0f, 1.0f, 1.0f, 1.0f}, 8.0f, {1.0f, 1.0f, 1.0f}, {0.8f, 0.8f, 0.8f}, "lights.png"},
        {"DomeGlass", {0.80f, 0.88f, 1.0f, 1.0f}, 64.0f, {1.0f, 1.0f, 1.0f}, {0.10f, 0.12f, 0.18f}, "dome.png"},
        {"GoldTrim", {0.92f, 0.64f, 0.20f, 1.0f}, 48.0f, {0.9f, 0.8f, 0.5f}, {0.06f, 0.04f, 0.01f}, ""},
    };
}

}  // namespace

Model BuildUfo() {
    Model model;
    for (const Piece& piece : Outline()) AddPiece(model, piece);
    std::stable_sort(model.Faces.begin(), model.Faces.end(),
                     [](const Face& a, const Face& b) { return a.Material < b.Material; });
    model.Materials = Materials();
    Tilt(model, TiltDegrees);
    CentreOnOrigin(model);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(identity, identity + 16, model.FrameMatrix);
    return model;
}

}  // namespace ufo
