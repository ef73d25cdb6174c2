// The only file that compiles exprtk (it is slow to build).
#include "expressions/expression_evaluation.h"

#include "expressions/constants.h"

#include <mrpt/3rdparty/exprtk.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

using SymbolTable = exprtk::symbol_table<float>;
using Expression = exprtk::expression<float>;
using Parser = exprtk::parser<float>;

// Adds the constants in list order; names the table rejects (invalid, reserved, or already
// defined, case-insensitively) are skipped.
void add_constants(SymbolTable& table, const std::vector<std::string>& names, const std::vector<float>& values) {
    for (size_t i = 0; i < names.size(); ++i) table.add_constant(names[i], values[i]);
}

}  // namespace

void evaluate_rows(int first_row, int end_row, unsigned worker_index, const GridExpressionInput& input,
                   bool& error_flag, std::string& error_text) {
    float x = 0.0f, y = 0.0f, a = 0.0f, b = 0.0f, c = 0.0f;
    SymbolTable table;
    table.add_variable("x", x);
    table.add_variable("y", y);
    table.add_variable("a", a);
    table.add_variable("b", b);
    table.add_variable("c", c);
    add_constants(table, *input.names, *input.values);
    Expression expression;
    expression.register_symbol_table(table);
    Parser parser;
    if (!parser.compile(*input.expression, expression)) {
        if (worker_index == 0) {
            error_flag = true;
            error_text = parser.error();
        }
        return;
    }

    const int64_t width = input.params->width;
    const float fw = static_cast<float>(input.params->width);
    const float fh = static_cast<float>(input.params->height);
    const bool unit = input.params->unit_coordinates != 0;
    for (int r = first_row; r < end_row; ++r) {
        const float q = static_cast<float>(r) / fh;
        const float y_row = unit ? q : (q + q) - 1.0f;
        const int64_t row = int64_t{r} * width;
        for (int64_t j = 0; j < width; ++j) {
            if (input.a.data) a = input.a.data[row + j];
            if (input.b.data) b = input.b.data[row + j];
            if (input.c.data) c = input.c.data[row + j];
            const float p = static_cast<float>(j) / fw;
            x = unit ? p : (p + p) - 1.0f;
            y = y_row;
            input.out.data[row + j] = expression.value();
        }
    }
}

char* evaluate_scalar(float* result, const char* expression_text, const char* constants) {
    const std::string text = lower_cased(expression_text);
    SymbolTable table;
    Expression expression;
    expression.register_symbol_table(table);
    Parser parser;
    std::vector<std::string> names;
    std::vector<float> values;
    names.reserve(20);
    values.reserve(20);
    parse_constants(constants, names, values);
    add_constants(table, names, values);
    if (!parser.compile(text, expression)) {
        *result = std::bit_cast<float>(uint32_t{0x7FC00000u});
        return strdup(parser.error().c_str());
    }
    *result = expression.value();
    return nullptr;
}
