/*
 * Turns one sweep direction into a ray front. plan_front picks the major axis from the larger
 * horizontal component and converts the steps and start offsets to fixed16. It sets the per-step
 * height change and the first row after one wrap. Directions with no finite horizontal step are
 * classed instead of marched.
 */
#include "lighting/ray_fronts.h"

namespace ispc_lighting {

namespace {

constexpr int32_t kOne = 65536;  // one cell in fixed16

// Float to int32, truncating toward zero, saturating, NaN giving 0.
int32_t saturating_trunc(float v) {
    // NaN is the only value unequal to itself.
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Infinity minus itself is NaN, so only finite values give 0.
bool finite(float v) { return v - v == 0.0f; }

int32_t start_offset(float o) {
    const int32_t f = saturating_trunc(o * 65536.0f);
    // Keeps offsets in (-1, 2) cells, e.g. -1.5 gives -98304, clamped to -65535.
    return f < -(kOne - 1) ? -(kOne - 1) : (f > 2 * kOne - 1 ? 2 * kOne - 1 : f);
}

}  // namespace

FrontPlan plan_front(const SweepDirections& dirs, int32_t d, int32_t side, float ray_scale) {
    FrontPlan p;
    lighting_kernels::RayFront& f = p.front;
    f.lx = dirs.dir_x[d];
    f.ly = dirs.dir_y[d];
    f.lz = dirs.dir_z[d];
    // 262144 is 2^18; a null weight table means weight 1.
    f.unit_weight = 262144.0f * (dirs.weights ? dirs.weights[d] : 1.0f);
    // On a tie the front is y-major.
    const bool x_major = __builtin_fabsf(f.ly) < __builtin_fabsf(f.lx);
    const float m = x_major ? __builtin_fabsf(f.lx) : __builtin_fabsf(f.ly);
    // The rays move against the horizontal part of the direction, one cell per step along the
    // major axis.
    const float sx = (-f.lx) / m;
    const float sy = (-f.ly) / m;
    // A zero horizontal part makes m zero and both steps NaN; non-finite components end up here
    // too.
    if (!finite(sx) || !finite(sy)) {
        p.kind = f.lx == 0.0f && f.ly == 0.0f && f.lz > 0.0f ? FrontKind::lights_every_cell : FrontKind::lights_nothing;
        return p;
    }
    p.kind = FrontKind::marched;
    p.transposed = x_major;
    // One step is exactly one cell: lx 0.6, ly 0.3 give dx -65536, dy -32768.
    const int32_t dx = static_cast<int32_t>(sx * 65536.0f);
    const int32_t dy = static_cast<int32_t>(sy * 65536.0f);
    // E.g. lz 0.6, ray_scale 2 and m 0.6 give dh -2 per step.
    f.dh = ((-f.lz) * ray_scale) / m;
    const int32_t ox = start_offset(dirs.offset_x[d]);
    const int32_t oy = start_offset(dirs.offset_y[d]);
    const int32_t last = (side - 1) * kOne;
    if (x_major) {
        // A negative step starts on the last row and walks down.
        f.major = sx > 0.0f ? ox : ox + last;
        f.minor = oy;
        f.major_step = dx;
        f.minor_step = dy;
    } else {
        f.major = sy > 0.0f ? oy : oy + last;
        f.minor = ox;
        f.major_step = dy;
        f.minor_step = dx;
    }
    const int32_t period = side * kOne;
    // The clamped offsets keep this to a single wrap.
    const int32_t first = f.major < 0 ? f.major + period : (f.major >= period ? f.major - period : f.major);
    p.first_row = first >> 16;
    return p;
}

int32_t irradiance_contribution(float unit_weight, float nx, float ny, float nz, float lx, float ly, float lz) {
    // Same grouping and truncation as the kernel's contribution, so both give equal bits.
    return saturating_trunc(unit_weight * ((nx * lx + ny * ly) + nz * lz));
}

}  // namespace ispc_lighting
