// Draws the camera's built-in fallback picture at a given size and writes it as
// a JPEG: a dark blue gradient, a video-camera glyph with a soft shadow, and a
// strip of soft colour bars below it. Shapes are drawn from signed distances, so
// every edge is anti-aliased at any size.
//
// Usage: fallback_image_generator WIDTH HEIGHT OUTPUT.jpg

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <turbojpeg.h>
#include <vector>

namespace {

// Channels are floats on the 0–255 scale; main adds the dither, rounds and clamps them to bytes
// only when it writes the pixel.
struct Color {
    float r, g, b;
};

// Linear blend: t = 0 gives a, t = 1 gives b, and t = 0.25 between 0 and 200 gives 50. Each layer
// of the picture is laid over the one below with its coverage or opacity as t.
Color mix(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

struct Point {
    float x, y;
};

// Signed distances in pixels: negative inside, positive outside.

float circle(Point p, Point centre, float radius) {
    // A radius of 10 gives 3 for a point 13 pixels from the centre, and -10 at the centre itself.
    return std::hypot(p.x - centre.x, p.y - centre.y) - radius;
}

// The box is shrunk by radius on each axis and the distance is then grown by radius again, which
// rounds the corners. With halfSize (100, 50), radius 10 and the point 120 right of the centre: qx
// = 30, qy = -40, outside = 30, so 30 + 0 - 10 = 20 pixels outside the right edge.
float roundedBox(Point p, Point centre, Point halfSize, float radius) {
    float qx = std::abs(p.x - centre.x) - halfSize.x + radius;
    float qy = std::abs(p.y - centre.y) - halfSize.y + radius;
    float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// Exact distance to a closed polygon (any winding), sign by crossing count.
template <size_t N> float polygon(Point p, const std::array<Point, N>& v) {
    // Starts from the squared distance to the first vertex so min() has a bound. The loop visits
    // each edge from v[j] to v[i], with j trailing i and wrapping from the last vertex.
    float d = (p.x - v[0].x) * (p.x - v[0].x) + (p.y - v[0].y) * (p.y - v[0].y);
    float sign = 1;
    for (size_t i = 0, j = N - 1; i < N; j = i, ++i) {
        Point e{v[j].x - v[i].x, v[j].y - v[i].y};
        Point w{p.x - v[i].x, p.y - v[i].y};
        // t projects p onto the edge's line and is clamped so the nearest point stays on the
        // segment.
        float t = std::clamp((w.x * e.x + w.y * e.y) / (e.x * e.x + e.y * e.y), 0.0f, 1.0f);
        Point b{w.x - e.x * t, w.y - e.y * t};
        d = std::min(d, b.x * b.x + b.y * b.y);
        // Flips the sign each time an edge crosses the horizontal line through p on one side of p.
        // An odd count leaves p inside, so the distance is negative. The two "all true" and "all
        // false" cases cover edges running up and edges running down.
        bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3))
            sign = -sign;
    }
    return sign * std::sqrt(d);
}

// Pixel coverage of a shape from its distance at the pixel centre.
float coverage(float distance) {
    // A pixel centre exactly on the edge gives 0.5. At -0.5 or deeper it gives 1, and at 0.5 or
    // further out it gives 0: a one-pixel ramp that anti-aliases the edge.
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

// Cubic ease between the edges: smoothstep(0.6, 1.5, 1.05) is 0.5, and values beyond either edge
// are held at 0 or 1.
float smoothstep(float edge0, float edge1, float x) {
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Every length is written for a 1080-line picture and multiplied by unit_ = height / 1080. At
// height 540 the body's 150-pixel half-width becomes 75. The width only moves the horizontal
// centre and stretches the corner darkening.
class FallbackPicture {
public:
    FallbackPicture(int width, int height)
        : width_(float(width)), height_(float(height)),
          unit_(float(height) / 1080.0f), centre_{float(width) / 2, float(height) / 2} {}

    // Each layer mixes over the result so far, so the order matters: the camera covers its own
    // shadow, and the bars come last.
    Color at(Point p) const {
        Color color = background(p);
        color = mix(color, {0, 0, 0}, shadow(p));
        color = camera(p, color);
        color = colourBars(p, color);
        return color;
    }

private:
    // All of the camera's parts are placed relative to this point, 70 units above the picture's
    // centre.
    Point glyph() const { return {centre_.x, centre_.y - 70 * unit_}; }
    // Body and wedge together are centred on the glyph point.
    Point bodyCentre() const { return {glyph().x - 62 * unit_, glyph().y}; }
    Point bodyHalfSize() const { return {150 * unit_, 100 * unit_}; }

    // The glow is a Gaussian around the glyph point, with distance measured in picture heights: at
    // r = 0.22 it is e^-1, about 0.37. corner is 1 at the middle of each edge and about 1.41 at
    // the corners, so darkening starts at 0.6 and reaches about 0.34 there.
    Color background(Point p) const {
        float t = p.y / height_;
        Color color = mix({26, 31, 50}, {9, 11, 19}, t);
        // A faint glow behind the glyph and darker corners.
        float r = std::hypot(p.x - centre_.x, p.y - glyph().y) / height_;
        float glow = std::exp(-(r * r) / (0.22f * 0.22f));
        color = mix(color, {46, 58, 96}, 0.55f * glow);
        float corner =
            std::hypot((p.x - centre_.x) / (width_ / 2), (p.y - centre_.y) / (height_ / 2));
        return mix(color, {0, 0, 0}, 0.35f * smoothstep(0.6f, 1.5f, corner));
    }

    // A trapezoid starting 14 units right of the body and 110 units wide, 68 units tall at its
    // left side and 168 at its right.
    float lensWedge(Point p) const {
        float left = bodyCentre().x + bodyHalfSize().x + 14 * unit_;
        float right = left + 110 * unit_;
        float y = glyph().y;
        std::array<Point, 4> wedge{Point{left, y - 34 * unit_}, Point{right, y - 84 * unit_},
                                   Point{right, y + 84 * unit_}, Point{left, y + 34 * unit_}};
        // Inset, then rounded by the same amount: corners of radius 12.
        return polygon(p,
                       [&] {
                           auto inset = wedge;
                           float r = 12 * unit_;
                           inset[0] = {inset[0].x + r, inset[0].y + r * 0.6f};
                           inset[1] = {inset[1].x - r, inset[1].y + r * 1.4f};
                           inset[2] = {inset[2].x - r, inset[2].y - r * 1.4f};
                           inset[3] = {inset[3].x + r, inset[3].y - r * 0.6f};
                           return inset;
                       }()) -
               12 * unit_;
    }

    float cameraShape(Point p) const {
        // The union of body and wedge is the smaller of their two distances.
        return std::min(roundedBox(p, bodyCentre(), bodyHalfSize(), 36 * unit_), lensWedge(p));
    }

    // The shape is sampled 22 units higher, so the shadow appears lower. Distances are in units,
    // so the softness scales too: opacity is 0.45 up to 30 units inside and fades to 0 at 45 units
    // outside.
    float shadow(Point p) const {
        Point lowered{p.x, p.y - 22 * unit_};
        float d = cameraShape(lowered) / unit_;
        return 0.45f * (1 - smoothstep(-30, 45, d));
    }

    // The lens is layered from the outside in: a dark ring of radius 66, a light ring of 52, the
    // glass of 40, and a highlight of 9 units up and left at 85% opacity. The recording light sits
    // 40 units in from the body's left and 38 down from its top.
    Color camera(Point p, Color under) const {
        // The body shades slightly from top to bottom.
        float shade = (p.y - (glyph().y - 100 * unit_)) / (200 * unit_);
        Color body = mix({238, 241, 248}, {196, 203, 218}, std::clamp(shade, 0.0f, 1.0f));
        Color color = mix(under, body, coverage(cameraShape(p)));

        Point lens = bodyCentre();
        color = mix(color, {38, 45, 68}, coverage(circle(p, lens, 66 * unit_)));
        color = mix(color, {150, 160, 186}, coverage(circle(p, lens, 52 * unit_)));
        // The glass: deep blue, lighter towards its upper left.
        float toward = std::clamp(
            (std::hypot(p.x - (lens.x - 14 * unit_), p.y - (lens.y - 14 * unit_))) / (44 * unit_),
            0.0f, 1.0f);
        Color glass = mix({96, 140, 226}, {30, 52, 118}, toward);
        color = mix(color, glass, coverage(circle(p, lens, 40 * unit_)));
        color =
            mix(color, {235, 242, 255},
                0.85f * coverage(circle(p, {lens.x - 14 * unit_, lens.y - 15 * unit_}, 9 * unit_)));

        // Recording light.
        Point light{bodyCentre().x - bodyHalfSize().x + 40 * unit_,
                    glyph().y - bodyHalfSize().y + 38 * unit_};
        return mix(color, {236, 84, 84}, coverage(circle(p, light, 12 * unit_)));
    }

    // Seven bars share a strip 840 × 32 units, 175 units below the centre. At height 1080 and
    // width 1920 the strip runs from x 540 to 1380 with bars 120 wide. x = 700 gives along = 1.33,
    // index 1 and into = 40, far from both seams, so the pixel is pure bars[1].
    Color colourBars(Point p, Color under) const {
        static constexpr Color bars[] = {{204, 206, 212}, {224, 206, 112}, {106, 198, 212},
                                         {118, 196, 126}, {204, 122, 198}, {218, 102, 102},
                                         {104, 124, 218}};
        constexpr int count = sizeof(bars) / sizeof(bars[0]);
        Point stripCentre{centre_.x, centre_.y + 175 * unit_};
        Point half{420 * unit_, 16 * unit_};
        float inside = coverage(roundedBox(p, stripCentre, half, 16 * unit_));
        if (inside <= 0)
            return under;
        // Position along the strip in bars; neighbouring bars blend over 2 pixels.
        float along = (p.x - (stripCentre.x - half.x)) / (2 * half.x) * count;
        // The clamp keeps the half-covered pixels just past either rounded end, and along = 7 at
        // the right edge, inside the table.
        int index = std::clamp(int(std::floor(along)), 0, count - 1);
        float into = (along - float(index)) * (2 * half.x / count);
        Color color = bars[index];
        if (index + 1 < count)
            color = mix(color, bars[index + 1], smoothstep(-1.0f, 1.0f, into - 2 * half.x / count));
        if (index > 0)
            color = mix(bars[index - 1], color, smoothstep(-1.0f, 1.0f, into));
        return mix(under, color, 0.92f * inside);
    }

    float width_, height_, unit_;
    Point centre_;
};

// A small ordered dither, so that the gradients do not band.
float dither(int x, int y) {
    // The 4×4 Bayer matrix holds 0–15 once each, so the offset lies between -0.47 and +0.47. Added
    // before rounding, a channel at 100.3 becomes 100 or 101 depending on the pixel, which breaks
    // gradient steps into a fine pattern.
    static constexpr int bayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (float(bayer[y & 3][x & 3]) + 0.5f) / 16.0f - 0.5f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUTPUT.jpg\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is not a number, which the size check below then refuses.
    int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    if (width < 16 || height < 16 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "size must be between 16 and 16384 pixels a side\n");
        return 2;
    }

    FallbackPicture picture(width, height);
    // At the largest size, 16384 × 16384 × 3, this is about 805 MB, and width * 3 still fits the
    // int pitch.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Sampling at pixel centres matches coverage(), whose 0.5 offset assumes the distance
            // is taken at the centre.
            Color c = picture.at({float(x) + 0.5f, float(y) + 0.5f});
            float d = dither(x, y);
            uint8_t* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            out[0] = uint8_t(std::clamp(std::lround(c.r + d), 0L, 255L));
            out[1] = uint8_t(std::clamp(std::lround(c.g + d), 0L, 255L));
            out[2] = uint8_t(std::clamp(std::lround(c.b + d), 0L, 255L));
        }

    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With jpeg null and size 0, TurboJPEG allocates the output buffer itself; hence tjFree below.
    // The settings are quality 90 with 4:2:0 chroma subsampling.
    if (!compressor || tjCompress2(compressor, rgb.data(), width, width * 3, height, TJPF_RGB,
                                   &jpeg, &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT) != 0) {
        std::fprintf(stderr, "JPEG encoding failed: %s\n", tjGetErrorStr2(compressor));
        return 1;
    }
    FILE* file = std::fopen(argv[3], "wb");
    bool written = file && std::fwrite(jpeg, 1, size, file) == size;
    // fclose can fail while flushing buffered bytes, so its result counts towards written as well.
    if (file && std::fclose(file) != 0)
        written = false;
    tjFree(jpeg);
    tjDestroy(compressor);
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
