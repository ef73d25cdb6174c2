// First step: the terrain itself, from an expression evaluated on every cell.
#include "demo.h"

namespace {

// Four octaves of ridged, rotated sine products with a little domain warp, fading towards the
// rim of the square.
const char* terrain_expression =
    "var u := x + 0.12 * sin(y * 5.1 + 0.7); "
    "var v := y + 0.12 * cos(x * 4.3 + 1.9); "
    "var o1 := sin(3.1*u + 1.3*v + 0.4) * cos(1.7*u - 2.9*v + 1.1); "
    "var o2 := sin(5.3*u - 4.1*v + 2.2) * cos(4.7*u + 5.9*v + 0.3); "
    "var o3 := sin(11.9*u + 7.3*v + 1.0) * cos(-8.1*u + 12.7*v + 2.4); "
    "var o4 := sin(23.1*u - 17.9*v) * cos(19.3*u + 21.7*v + 0.9); "
    "(ridge*(1 - abs(o1)) + 0.25*(1 - abs(o2)) + 0.125*(1 - abs(o3)) + 0.0625*o4) "
    "  * (1.15 - 0.45*(x*x + y*y))";

bool run(Demo& demo) {
    mathx::Parameters params{demo.size, demo.size, 0, {0, 0, 0}};
    char* error = MathX_Compute(terrain_expression, "ridge=0.45", demo.heights.data(), nullptr, nullptr, nullptr,
                                &params);
    if (error) {
        say("  expression error: %s\n", error);
        MathX_FreeErrorMessage(error);
        return false;
    }
    float peak = 0.0f;
    char* e = MathX_Function(&peak, "(ridge + 0.25 + 0.125 + 0.0625) * 1.15", "ridge=0.45");
    MathX_FreeErrorMessage(e);
    say("  terrain from an expression, highest possible ridge %.3f\n", peak);
    demo.save_grey("terrain_initial.png", demo.heights);
    return true;
}

DemoStep step{10, "terrain from an expression (MathX_Compute)", &run};

}  // namespace
