// Sweep kernels of every variant, driven over whole direction sets: against a scalar model of
// the march (each ray on its own), against a brute-force horizon count, and on the
// hand-checked cases of the march rules.
#include "kernels_test_support.h"
#include "lighting/ray_sweeps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Directions {
    std::vector<float> x, y, z, ox, oy, weight;
    void add(float lx, float ly, float lz, float offx = 0.5f, float offy = 0.5f, float w = 1.0f) {
        x.push_back(lx);
        y.push_back(ly);
        z.push_back(lz);
        ox.push_back(offx);
        oy.push_back(offy);
        weight.push_back(w);
    }
    int32_t count() const { return int32_t(x.size()); }
};

struct Terrain {
    int32_t size;
    std::vector<float> h, nx, ny, nz;
    explicit Terrain(int32_t n, float fill = 0.0f)
        : size(n), h(size_t(n) * n, fill), nx(h.size(), 0.0f), ny(h.size(), 0.0f), nz(h.size(), 1.0f) {}
    float& at(int32_t x, int32_t y) { return h[size_t(y) * size + x]; }
};

Terrain random_terrain(int32_t n, uint32_t seed) {
    Terrain t(n);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 3.0f), u(-1.0f, 1.0f);
    for (size_t i = 0; i < t.h.size(); ++i) {
        t.h[i] = d(rng);
        float x = u(rng), y = u(rng), z = std::abs(u(rng)) + 0.1f;
        const float len = std::sqrt(x * x + y * y + z * z);
        t.nx[i] = x / len;
        t.ny[i] = y / len;
        t.nz[i] = z / len;
    }
    return t;
}

// ---- A scalar model of the march, written from the rules, one ray at a time. ----

int32_t saturate(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

float model_bilinear(const Terrain& t, int32_t px, int32_t py) {
    const float x = float(px) * 0x1p-16f, y = float(py) * 0x1p-16f;
    const float u = x - 0.5f, v = y - 0.5f;
    const int32_t i = int32_t(u), j = int32_t(v);
    const int32_t n = t.size;
    const int32_t i0 = std::clamp(i, 0, n - 1), i1 = std::clamp(i + 1, 0, n - 1);
    const int32_t j0 = std::clamp(j, 0, n - 1), j1 = std::clamp(j + 1, 0, n - 1);
    const float fu = u - float(i0), fv = v - float(j0);
    auto h = [&](int32_t a, int32_t b) { return t.h[size_t(b) * n + a]; };
    return (1 - fv) * ((1 - fu) * h(i0, j0) + fu * h(i1, j0)) + fv * ((1 - fu) * h(i0, j1) + fu * h(i1, j1));
}

void model_sweep(bool irradiance, const Terrain& t, std::vector<int32_t>& out, const Directions& dirs,
                 bool use_weights, float scale) {
    const int32_t n = t.size;
    const int32_t period = n * 65536;
    for (uint32_t item = 0; item < uint32_t(dirs.count() * n); ++item) {
        const uint32_t d = item / uint32_t(n);
        const int32_t s = int32_t(item % uint32_t(n));
        const float lx = dirs.x[d], ly = dirs.y[d], lz = dirs.z[d];
        const float w = use_weights ? dirs.weight[d] : 1.0f;
        auto add = [&](int32_t cell) {
            if (!irradiance) {
                ++out[size_t(cell)];
                return;
            }
            const float dot = (t.nx[size_t(cell)] * lx + t.ny[size_t(cell)] * ly) + t.nz[size_t(cell)] * lz;
            out[size_t(cell)] += saturate((262144.0f * w) * dot);
        };
        const bool x_major = std::abs(ly) < std::abs(lx);
        const float m = x_major ? std::abs(lx) : std::abs(ly);
        const float sx = (-lx) / m, sy = (-ly) / m;
        if (!std::isfinite(sx) || !std::isfinite(sy)) {
            if (lx == 0.0f && ly == 0.0f && lz > 0.0f)
                for (int32_t x = 0; x < n; ++x) add(s * n + x);
            continue;
        }
        const int32_t dx = int32_t(sx * 65536.0f), dy = int32_t(sy * 65536.0f);
        const float dh = ((-lz) * scale) / m;
        auto offset = [](float o) { return std::clamp(saturate(o * 65536.0f), -65535, 131071); };
        const int32_t last = (n - 1) * 65536;
        int32_t x, y;
        if (x_major) {
            x = sx > 0 ? offset(dirs.ox[d]) : offset(dirs.ox[d]) + last;
            y = offset(dirs.oy[d]) + s * 65536;
        } else {
            x = offset(dirs.ox[d]) + s * 65536;
            y = sy > 0 ? offset(dirs.oy[d]) : offset(dirs.oy[d]) + last;
        }
        auto nearest = [&](int32_t px, int32_t py) {
            return t.h[size_t(std::clamp(py >> 16, 0, n - 1)) * n + size_t(std::clamp(px >> 16, 0, n - 1))];
        };
        float ray = model_bilinear(t, x - dx, y - dy);
        for (int32_t step = 0; step < n; ++step) {
            bool wrapped = false;
            if (y < 0) y += period, wrapped = true;
            if (y >= period) y -= period, wrapped = true;
            if (x < 0) x += period, wrapped = true;
            if (x >= period) x -= period, wrapped = true;
            ray += dh;
            if (wrapped) ray = (irradiance ? nearest(x, y) : model_bilinear(t, x - dx, y - dy)) + dh;
            const float terrain = irradiance ? nearest(x, y) : model_bilinear(t, x, y);
            if (ray < terrain) {
                add((y >> 16) * n + (x >> 16));
                ray = terrain;
            }
            x += dx;
            y += dy;
        }
    }
}

// ---- Running a variant's kernels over all directions. ----

struct Sweep {
    const lighting_kernels::KernelTable& k;
    bool irradiance;
    bool use_weights = false;
    float scale = 1.0f;

    std::vector<int32_t> run(const Terrain& t, const Directions& dirs, const ispc_lighting::MarchLayout& layout = {}) const {
        std::vector<int32_t> out(t.h.size(), -1);
        Terrain moved = t;  // the sweep moves the normals while it runs
        const ispc_lighting::SweepKernels kernels{k.march_shadows, k.march_irradiance};
        const ispc_lighting::SweepDirections d{dirs.x.data(),  dirs.y.data(),
                                               dirs.z.data(),  dirs.ox.data(),
                                               dirs.oy.data(), use_weights ? dirs.weight.data() : nullptr,
                                               dirs.count()};
        if (irradiance)
            ispc_lighting::sweep_sums(kernels, t.h.data(), moved.nx.data(), moved.ny.data(), moved.nz.data(), t.size,
                                      d, scale, out.data(), layout);
        else
            ispc_lighting::sweep_counts(kernels, t.h.data(), t.size, d, scale, out.data(), layout);
        EXPECT_TRUE(moved.nx == t.nx && moved.ny == t.ny && moved.nz == t.nz) << "normals put back";
        return out;
    }
    std::vector<int32_t> model(const Terrain& t, const Directions& dirs) const {
        std::vector<int32_t> out(t.h.size(), 0);
        model_sweep(irradiance, t, out, dirs, use_weights, scale);
        return out;
    }
};

Directions random_directions(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), off(-0.2f, 1.2f);
    Directions d;
    for (int i = 0; i < count; ++i) d.add(u(rng), u(rng), u(rng) * 0.5f + 0.2f, off(rng), off(rng), u(rng) + 1.5f);
    // Diagonals, axes, a horizontal light, a light from below and vertical lights.
    d.add(0.5f, -0.5f, 0.3f, 0.9f, 0.1f);
    d.add(-1.0f, 0.0f, 0.2f, -0.25f, 0.5f);
    d.add(0.0f, 1.0f, 0.0f);
    d.add(0.3f, 0.4f, -0.2f);
    d.add(0.0f, 0.0f, 1.0f);
    d.add(-0.0f, 0.0f, -1.0f);
    return d;
}

}  // namespace

using KernelsSweeps = KernelVariantTest;

TEST_P(KernelsSweeps, MatchModelExactlyOnRandomTerrain) {
    for (int32_t n : {1, 2, 7, 16, 23, 37}) {
        const Terrain t = random_terrain(n, uint32_t(n));
        const Directions dirs = random_directions(9, uint32_t(100 + n));
        for (const bool irr : {false, true}) {
            for (const bool weights : {false, true}) {
                if (!irr && weights) continue;
                const Sweep sweep{kernels, irr, weights, 0.7f};
                EXPECT_EQ(sweep.run(t, dirs), sweep.model(t, dirs))
                    << (irr ? "irradiance" : "shadows") << " size " << n << " weights " << weights;
            }
        }
    }
}

// However the march is cut (groups of fronts, bands of rows, one front at a time in ray tasks),
// the integers are the same.
TEST_P(KernelsSweeps, MarchLayoutsDoNotChangeTheResult) {
    const Terrain t = random_terrain(29, 5);
    const Directions dirs = random_directions(5, 6);
    for (const bool irr : {false, true}) {
        const Sweep sweep{kernels, irr, irr, 0.5f};
        const auto whole = sweep.run(t, dirs);
        EXPECT_EQ(whole, sweep.model(t, dirs));
        const ispc_lighting::MarchLayout layouts[] = {{1, 1, 0}, {2, 3, 0}, {3, 29, 0}, {8, 100, 0},
                                                      {0, 0, 1}, {0, 0, 16}, {0, 0, 17}, {0, 0, 100}};
        for (const auto& layout : layouts) {
            EXPECT_EQ(sweep.run(t, dirs, layout), whole) << "fronts per group " << layout.fronts_per_group
                                                         << ", rows per band " << layout.rows_per_band
                                                         << ", rays per task " << layout.rays_per_task;
        }
    }
}

// On large grids a fixed16 position no longer converts exactly to float: past column 1024 a
// ray just below the half cell rounds onto it and samples the next pair of columns. Starting a
// cell along (offset 1.5005) with a minor step of -5 / 65536 cell, the lane groups straddle
// column 1024 while the positions pass the half cell.
TEST_P(KernelsSweeps, LargeGridPositionsRoundAsTheModel) {
    const int32_t n = 1100;
    Terrain t(n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) t.at(x, y) = float((x * 7 + y * 13) % 31) * 0.25f;
    Directions dirs;
    const float drift = 5.0f / 65536.0f, start = 98336.0f / 65536.0f, below_half = 32765.0f / 65536.0f;
    dirs.add(drift, 1.0f, 0.9f, start, 0.5f);
    dirs.add(-1.0f, drift, 0.9f, 0.5f, start);
    dirs.add(0.0f, -1.0f, 0.9f, below_half, 0.5f);
    for (const bool irr : {false, true}) {
        const Sweep sweep{kernels, irr, false, 0.5f};
        EXPECT_EQ(sweep.run(t, dirs), sweep.model(t, dirs)) << (irr ? "irradiance" : "shadows");
    }
}

namespace {

// Brute force for compass and diagonal directions with centred start offsets and heights that
// are exact in float: a cell is lit when it rises strictly above every earlier cell of its ray
// lowered by dh per step of distance, and above the clamped cell one step before the segment;
// a ray segment ends where the ray crosses the grid border (terrain does not shade across it).
std::vector<int32_t> brute_force_counts(Terrain& t, const Directions& dirs, float scale) {
    const int32_t n = t.size;
    std::vector<int32_t> counts(t.h.size(), 0);
    for (int32_t d = 0; d < dirs.count(); ++d) {
        const int32_t sx = -int32_t(dirs.x[size_t(d)]), sy = -int32_t(dirs.y[size_t(d)]);  // step, cells
        const float m = std::max(std::abs(dirs.x[size_t(d)]), std::abs(dirs.y[size_t(d)]));
        const float dh = -dirs.z[size_t(d)] * scale / m;
        for (int32_t y = 0; y < n; ++y) {
            for (int32_t x = 0; x < n; ++x) {
                float horizon = -std::numeric_limits<float>::infinity();
                for (int32_t k = 1;; ++k) {
                    const int32_t bx = x - k * sx, by = y - k * sy;
                    const bool inside = bx >= 0 && bx < n && by >= 0 && by < n;
                    const float h = t.at(std::clamp(bx, 0, n - 1), std::clamp(by, 0, n - 1));
                    horizon = std::max(horizon, h + float(k) * dh);
                    if (!inside) break;
                }
                if (t.at(x, y) > horizon) ++counts[size_t(y) * n + x];
            }
        }
    }
    return counts;
}

}  // namespace

TEST_P(KernelsSweeps, ShadowCountsEqualBruteForceHorizon) {
    Directions dirs;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy) dirs.add(float(dx), float(dy), dx && dy ? 0.75f : 0.5f);
    for (int32_t n : {1, 5, 13}) {
        Terrain t(n);
        std::mt19937 rng{static_cast<uint32_t>(n)};
        for (float& h : t.h) h = float(rng() % 17) * 0.25f;  // 0 to 4 in quarters: exact sums
        const auto expected = brute_force_counts(t, dirs, 0.5f);
        const Sweep sweep{kernels, false, false, 0.5f};
        EXPECT_EQ(sweep.run(t, dirs), expected) << "size " << n;
    }
}

TEST_P(KernelsSweeps, FlatTerrainIsLitOnlyByLightAboveTheHorizon) {
    Terrain t(11, 2.5f);
    for (const float lz : {0.4f, -0.4f, 0.0f}) {
        Directions dirs;
        dirs.add(1.0f, 0.0f, lz);
        dirs.add(0.3f, -0.8f, lz);
        dirs.add(-1.0f, 1.0f, lz);
        dirs.add(-0.6f, -0.2f, lz);
        const auto counts = Sweep{kernels, false}.run(t, dirs);
        const int32_t expected = lz > 0 ? dirs.count() : 0;
        for (int32_t c : counts) ASSERT_EQ(c, expected) << "lz " << lz;
    }
}

// Direction (1, 0, 1): rays start at column size - 1 and move towards -x, sinking one height
// unit per cell. A tall cell shades the cells behind it until the terrain rises above the line.
TEST_P(KernelsSweeps, TallCellCastsAShadowAwayFromTheLight) {
    Terrain t(9, 0.0f);
    t.at(6, 4) = 4.0f;
    t.at(1, 4) = 1.5f;   // above the line from the top (4 - 5 = -1): lit, and lifts the line
    t.at(0, 4) = 0.75f;  // above the lifted line (1.5 - 1 = 0.5): lit
    Directions dirs;
    dirs.add(1.0f, 0.0f, 1.0f);
    const auto counts = Sweep{kernels, false}.run(t, dirs);
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
            const bool shaded = y == 4 && x >= 2 && x <= 5;
            EXPECT_EQ(counts[size_t(y) * 9 + x], shaded ? 0 : 1) << x << "," << y;
        }
    }
}

// Offset -0.25 on the major axis, moving +x: the first step wraps to column size - 1, the
// second back to column 0, so columns come in the order size - 1, 0, 1, ..., size - 2, and a
// tall column 0 shades the columns after it but not column size - 1.
TEST_P(KernelsSweeps, NegativeMajorOffsetVisitsTheLastColumnFirst) {
    Terrain t(4, 0.0f);
    for (int32_t y = 0; y < 4; ++y) t.at(0, y) = 100.0f;
    Directions shifted, centred;
    shifted.add(-1.0f, 0.0f, 1.0f, -0.25f, 0.5f);
    centred.add(-1.0f, 0.0f, 1.0f, 0.5f, 0.5f);
    const auto a = Sweep{kernels, false}.run(t, shifted);
    const auto b = Sweep{kernels, false}.run(t, centred);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(a[size_t(y) * 4 + x], x == 3 ? 1 : 0) << "shifted " << x << "," << y;
            EXPECT_EQ(b[size_t(y) * 4 + x], x == 0 ? 1 : 0) << "centred " << x << "," << y;
        }
    }
}

// Offset 15/16 moving +x: the first sample lies at u = -9/16 and extrapolates from the first
// two columns to h0 - 9/16 (h1 - h0) = 9 for h0 = 0, h1 = -16; column 0 itself samples
// h0 + 7/16 (h1 - h0) = -7. It is lit exactly when 9 + dh < -7.
TEST_P(KernelsSweeps, HighStartOffsetExtrapolatesTheFirstSample) {
    Terrain t(3, 0.0f);
    for (int32_t y = 0; y < 3; ++y) {
        t.at(1, y) = -16.0f;
        t.at(2, y) = -32.0f;
    }
    for (const float lz : {15.5f, 16.5f}) {
        Directions dirs;
        dirs.add(-1.0f, 0.0f, lz, 15.0f / 16.0f, 0.5f);
        const auto counts = Sweep{kernels, false}.run(t, dirs);
        for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(counts[size_t(y) * 3], lz > 16.0f ? 1 : 0) << "lz " << lz;
    }
}

TEST_P(KernelsSweeps, SingleCellGrid) {
    Terrain t(1, 3.0f);
    Directions dirs;
    dirs.add(0.7f, 0.2f, 0.5f);
    dirs.add(-0.3f, 0.9f, 0.1f);
    dirs.add(0.5f, 0.5f, -0.5f);
    const Sweep shadows{kernels, false};
    EXPECT_EQ(shadows.run(t, dirs), std::vector<int32_t>(1, 2));
}

// A call with no steps or no rays writes nothing, and a sweep without directions gives zeros.
TEST_P(KernelsSweeps, EmptyCallsWriteNothing) {
    const Terrain t = random_terrain(8, 1);
    const Directions dirs = random_directions(2, 2);
    for (const bool irr : {false, true}) {
        std::vector<int32_t> out(t.h.size(), 77);
        std::vector<float> rays(16);
        const auto march = irr ? kernels.march_irradiance : kernels.march_shadows;
        const lighting_kernels::SweepGrid grid{t.h.data(), t.nx.data(), t.ny.data(), t.nz.data(), out.data(), 8, 0};
        lighting_kernels::RayFront front{0, 32768, 65536, 1000, -0.5f, 0.3f, 0.9f, 0.4f, 262144.0f, 0, rays.data()};
        march(grid, &front, 1, 0, 8, 0);
        march(grid, &front, 1, 0, 0, 5);
        march(grid, &front, 1, 0, -3, 5);
        march(grid, &front, 0, 0, 8, 5);
        EXPECT_EQ(out, std::vector<int32_t>(t.h.size(), 77));
        EXPECT_EQ(front.steps, 0);
        const Sweep none{kernels, irr};
        EXPECT_EQ(none.run(t, Directions{}), std::vector<int32_t>(t.h.size(), 0));
    }
}

// Without a horizontal part there is nothing to march against: a light above lights every
// cell once, one below none; non-finite directions light nothing; offsets far outside the
// cell never take a ray outside the grid.
TEST_P(KernelsSweeps, VerticalNonFiniteAndFarOffsetDirectionsStayInside) {
    const Terrain t = random_terrain(6, 3);
    for (const bool irr : {false, true}) {
        const Sweep sweep{kernels, irr};
        Directions up, down, bad;
        up.add(0.0f, -0.0f, 2.0f);
        down.add(0.0f, 0.0f, -1.0f);
        bad.add(kNaN, 0.5f, 1.0f);
        bad.add(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 1.0f);
        bad.add(0.0f, 0.0f, kNaN);
        const auto lit = sweep.run(t, up);
        for (size_t i = 0; i < lit.size(); ++i) {
            const int32_t expected = irr ? saturate((262144.0f * 1.0f) * ((t.nx[i] * 0.0f + t.ny[i] * -0.0f) + t.nz[i] * 2.0f)) : 1;
            ASSERT_EQ(lit[i], expected) << i;
        }
        EXPECT_EQ(sweep.run(t, down), std::vector<int32_t>(t.h.size(), 0));
        EXPECT_EQ(sweep.run(t, bad), std::vector<int32_t>(t.h.size(), 0));
        Directions far;
        far.add(0.3f, 1.0f, 0.5f, 1e9f, -1e9f);
        far.add(1.0f, -0.2f, 0.5f, kNaN, 7.5f);
        far.add(-1.0f, -0.7f, 0.5f, -3.0f, 2.5f);
        EXPECT_EQ(sweep.run(t, far), sweep.model(t, far)) << "far offsets are held within (-1, 2) cells";
    }
}

TEST_P(KernelsSweeps, IrradianceContributions) {
    Terrain t(5, 1.0f);
    Directions dirs;
    dirs.add(1.0f, 0.0f, 1.0f, 0.5f, 0.5f, 1.0f);
    // Null weights: a flat lit cell facing straight up gets dot = 1, that is 2^18.
    Sweep unweighted{kernels, true};
    for (int32_t v : unweighted.run(t, dirs)) ASSERT_EQ(v, 262144);
    // Weight 1 equals no weights; a cell facing away gets a negative contribution.
    Sweep weighted{kernels, true, true};
    t.nx[7] = -1.0f;
    t.nz[7] = 0.0f;
    auto acc = weighted.run(t, dirs);
    EXPECT_EQ(acc, unweighted.run(t, dirs));
    EXPECT_EQ(acc[7], -262144);
    // Contributions below one unit truncate to 0, on either side.
    dirs.weight[0] = 2e-6f;
    acc = weighted.run(t, dirs);
    EXPECT_EQ(acc[7], 0);
    EXPECT_EQ(acc[0], 0);
    dirs.weight[0] = 0.75f;
    acc = weighted.run(t, dirs);
    EXPECT_EQ(acc[0], 196608);
    EXPECT_EQ(acc[7], -196608);
    // Beyond the int32 range a contribution saturates; a NaN one adds nothing.
    dirs.weight[0] = 1e10f;
    acc = weighted.run(t, dirs);
    EXPECT_EQ(acc[0], INT32_MAX);
    EXPECT_EQ(acc[7], INT32_MIN);
    dirs.weight[0] = kNaN;
    EXPECT_EQ(weighted.run(t, dirs), std::vector<int32_t>(t.h.size(), 0));
}

INSTANTIATE_FOR_EVERY_VARIANT(KernelsSweeps);
