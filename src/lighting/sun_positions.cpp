/*
 * Turns a record's day range into weighted sun directions for the sweeps. day_count and
 * instant_count fix how many instants there are, build_sun_samples places one jittered time in
 * each equal slot of the range, sun_position turns that time into elevation and azimuth, and
 * sun_weight attenuates by elevation. Each direction is built from tan(elevation) and the offset
 * azimuth, then normalised. Only directions not far below the horizon and with a horizontal part
 * are kept, while instants still counts every slot. The generator starts from its fixed seed on
 * each call, so equal records give equal samples.
 */
#include "lighting/sun_positions.h"

#include "grid/vector_types.h"
#include "platform/xorshift32.h"

#include <algorithm>
#include <cmath>

namespace ispc_lighting {

namespace {
constexpr float deg_f = 0.017453292f;             // radians per degree, single-precision steps
constexpr double deg_d = 0.0174532925199433;      // radians per degree, double-precision steps

// Keeps rounding from pushing an argument of asin or acos outside [-1, 1]; NaN stays NaN.
float clamp_unit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
}  // namespace

float day_count(const Parameters& p) {
    // Example: first day 350 and last day 10 make last 375, giving 26 days.
    const int64_t last = p.first_day > p.last_day ? int64_t{p.last_day} + 365 : int64_t{p.last_day};
    return float(last - p.first_day + 1);
}

// Example: 1 day gives 2000 / 3, truncated to 666; long ranges approach 2000 from below.
int32_t instant_count(float days) { return static_cast<int32_t>(days * 2000.0f / (days + 2.0f)); }

SunPosition sun_position(float time, float latitude) {
    const float day = std::trunc(time);
    const float decl = std::sin((day + 284.0f) * 0.98630136f * deg_f) * 23.45f * deg_f;
    const float phi = latitude * deg_f;
    // Degrees from noon at 15 per hour: a time fraction of 0.5 gives 0, and 0.75 gives 90.
    const float hour_angle = ((time - day) * 24.0f - 12.0f) * 15.0f;
    const float cH = std::cos(hour_angle * deg_f);
    const float e = std::asin(clamp_unit((std::cos(phi) * std::cos(decl)) * cH + std::sin(phi) * std::sin(decl)));
    SunPosition s;
    s.elevation = e / deg_f;
    // The azimuth formula is not used at hour angle 0; noon is set to 180 directly.
    if (hour_angle == 0.0f) {
        s.azimuth = 180.0f;
    } else {
        const float arg = (std::sin(decl) * std::cos(phi) - (std::sin(phi) * std::cos(decl)) * cH) / std::cos(e);
        s.azimuth = std::acos(clamp_unit(arg)) / deg_f;
        // Afternoon azimuths are mirrored, so they run past 180 towards 360.
        if (hour_angle > 0.0f) s.azimuth = 360.0f - s.azimuth;
    }
    return s;
}

float sun_weight(float elevation, float k) {
    // Elevations at or below the horizon give s = 0, so the denominator is 0.025 alone.
    const float s = std::max(0.0f, float(std::sin(double(elevation) * deg_d)));
    return std::exp(-(1.0f / (std::exp(s * -11.0f) * 0.025f + s)) * k);
}

SunSamples build_sun_samples(const Parameters& p) {
    const float g = day_count(p);
    const int32_t n = instant_count(g);
    SunSamples out;
    out.instants = n;
    out.set.resize(size_t(n));
    out.weights.resize(size_t(n));
    const float k = p.attenuation / 0.17850628f;

    xorshift32 rng;
    float t = 0.5f;
    size_t kept = 0;
    for (int32_t j = 0; j < n; ++j) {
        // A running average: successive instants are correlated but stay within their slot.
        t = (rng.next() + t) * 0.5f;
        // Slot j spans g / n days from first_day, and t places the time inside it.
        const float time = g * (float(j) + t) / float(n) + float(p.first_day);
        const SunPosition sun = sun_position(time, p.latitude);
        const float a = p.azimuth_offset + sun.azimuth;

        const double te = std::tan(double(sun.elevation) * deg_d);
        const double sa = std::sin(double(a) * deg_d);
        const double ca = std::cos(double(a) * deg_d);
        // Azimuth 180 points along +y. After normalising, z equals sin(elevation), so the dz test
        // below keeps elevations above roughly -8.6 degrees.
        const float x = float(sa), y = float(-ca), z = float(te);
        const float len = rsqrt(x * x + y * y + z * z);
        const float dx = x * len, dy = y * len, dz = z * len;

        // This is drawn before the keep test, so each instant takes two draws whether kept or not.
        const float jittered = sun.elevation + (rng.next() * 0.5f - 0.25f);
        if (dz > -0.15f && !(dx == 0.0f && dy == 0.0f)) {
            out.set.set(kept, dx, dy, dz, 0.5f, 0.5f);
            out.weights[kept] = sun_weight(jittered, k);
            ++kept;
        }
    }
    // The set and weights shrink together to the kept directions.
    out.set.resize(kept);
    out.weights.resize(kept);
    return out;
}

}  // namespace ispc_lighting
