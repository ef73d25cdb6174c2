// The 3 x 3 filters of the river operations: carve smoothing, masked smoothing of flow and
// float maps, bed smoothing and bank blending. Each is one row-parallel pass that reads maps
// it does not write, so its result does not depend on the order of the rows. Windows are
// clamped to the map; a clamped cell counts with the weight of the position it stands for.
// The replacing filters write a new owned map and then put it in place of the old one
// (deleting the old record, which frees its cells only when it owned them).
#pragma once

#include "grid/map.h"
#include "grid/vector_types.h"

#include <memory>

namespace rivers {

struct RiversContext;

// Weights of the normalised 3 x 3 set (they sum to 1).
inline constexpr float smooth_corner = 0.075203255f;
inline constexpr float smooth_edge = 0.12398374f;
inline constexpr float smooth_centre = 0.20325203f;

// dst = min(src, weighted 3 x 3 mean of src), cell by cell, over dst's size.
void min_smooth(const Map<float>& src, Map<float>& dst);

// dst = src, cell by cell.
void copy_map(const Map<float>& src, Map<float>& dst);

// Masked smoothing over the level's side: cells n of the window with mask(n) > 0 weigh 21
// (corner), 31 (edge) or 48 * cf (centre). Outside the mask (mask(c) <= 0) a cell is only
// processed when all is set, and its mean is then scaled by of. Where nothing is processed or
// no weight is found the cell becomes 0 when zero is set, else keeps its value.
void smooth_flow_masked(RiversContext& context, std::unique_ptr<Map<float2>>& target, const Map<float>& mask, bool all,
                        bool zero, float cf, float of);
void smooth_map_masked(RiversContext& context, std::unique_ptr<Map<float>>& target, const Map<float>& mask, bool all,
                       bool zero, float cf, float of);

// Smooths context.bed_height (weights 21, 31, 12) and replaces it: inside the mask towards the
// mean of the masked neighbours, never above the level's height - 0.00001; outside the mask
// never above its previous value.
void smooth_bed(RiversContext& context, const Map<float>& mask);

// Blends target towards its 3 x 3 mean (centre weight 48 * cf) in proportion to the visits in
// the window (full at 25), keeping each cell's own value where the mean would cross
// context.bed_height (above it on visited cells, below it elsewhere). Replaces target.
void blend_banks(RiversContext& context, std::unique_ptr<Map<float>>& target, const Map<float>& visits, float cf);

}  // namespace rivers
