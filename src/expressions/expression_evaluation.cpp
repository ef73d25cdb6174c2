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
using Lexer = exprtk::lexer::generator;
using Token = exprtk::lexer::token;

// Whether tokens i, i + 1 and i + 2 are "var name [": the definition of a vector.
bool defines_vector(const Lexer& lexer, std::size_t i) {
    return lexer[i].type == Token::e_symbol && exprtk::details::imatch(lexer[i].value, "var") &&
           lexer[i + 1].type == Token::e_symbol && lexer[i + 2].type == Token::e_lsqrbracket;
}

// When the square bracket at token `open` holds a range ("[first : last]", either side may be
// empty), the index of its closing bracket; otherwise 0. A range is told from a group or an
// index by a colon at the bracket's own level that no "?" pairs with (as in "c ? a : b"); a
// colon followed by "=" is an assignment written with a space.
std::size_t range_end(const Lexer& lexer, std::size_t open) {
    int depth = 0;
    int unpaired_colons = 0;
    for (std::size_t i = open + 1; i < lexer.size(); ++i) {
        const Token& t = lexer[i];
        switch (t.type) {
            case Token::e_lbracket:
            case Token::e_lsqrbracket:
            case Token::e_lcrlbracket:
                ++depth;
                break;
            case Token::e_rbracket:
            case Token::e_rsqrbracket:
            case Token::e_rcrlbracket:
                if (depth-- == 0) return unpaired_colons > 0 ? i : 0;
                break;
            case Token::e_ternary:
                if (depth == 0) --unpaired_colons;
                break;
            case Token::e_colon:
                if (depth == 0 && !(lexer[i + 1].type == Token::e_eq && lexer[i + 1].value == "=")) ++unpaired_colons;
                break;
            default:
                break;
        }
    }
    return 0;
}

// The text for the host when text must not be compiled, else empty. The expression library
// indexes vectors and takes ranges of strings without checking them against their size, so
// that an index computed at run time reads or writes outside them: an expression may define
// no vector (without one there is nothing to index) and take no range. The library's own
// lexer reads the text, so comments and string literals are passed over as the parser passes
// over them; text it cannot read is left to the parser to report.
std::string refusal(const std::string& text) {
    Lexer lexer;
    if (!lexer.process(text)) return {};
    for (std::size_t i = 0; i < lexer.size(); ++i) {
        if (defines_vector(lexer, i)) return "Vector definitions are not supported: '" + lexer[i + 1].value + "'";
        if (lexer[i].type != Token::e_lsqrbracket) continue;
        if (const std::size_t close = range_end(lexer, i)) {
            const std::size_t first = lexer[i].position;
            return "String ranges are not supported: '" + text.substr(first, lexer[close].position + 1 - first) + "'";
        }
    }
    return {};
}

// Compiles text into expression; on failure stores the text for the host in error: the
// refusal, or the parser's first diagnostic.
bool compile(const std::string& text, Expression& expression, std::string& error) {
    error = refusal(text);
    if (!error.empty()) return false;
    Parser parser;
    if (parser.compile(text, expression)) return true;
    error = parser.error();
    return false;
}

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
    std::string error;
    if (!compile(*input.expression, expression, error)) {
        if (worker_index == 0) {
            error_flag = true;
            error_text = error;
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
    std::vector<std::string> names;
    std::vector<float> values;
    names.reserve(20);
    values.reserve(20);
    parse_constants(constants, names, values);
    add_constants(table, names, values);
    std::string error;
    if (!compile(text, expression, error)) {
        *result = std::bit_cast<float>(uint32_t{0x7FC00000u});
        return strdup(error.c_str());
    }
    *result = expression.value();
    return nullptr;
}
