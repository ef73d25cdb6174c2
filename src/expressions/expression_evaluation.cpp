// The only file that compiles exprtk (it is slow to build).
#include "expressions/expression_evaluation.h"

#include "expressions/constants.h"
#include "expressions/error_text.h"
#include "expressions/evaluation_limits.h"
#include "expressions/exprtk_bounded_nodes.h"
#include "expressions/stack_thread.h"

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

bool is_loop_keyword(const Token& t) {
    using exprtk::details::imatch;
    return t.type == Token::e_symbol &&
           (imatch(t.value, "for") || imatch(t.value, "while") || imatch(t.value, "repeat"));
}

// What the text holds before it is compiled.
struct Screening {
    std::string refusal;    // the text for the host when the expression must not be compiled
    bool may_stop = false;  // it has a loop or a string, so an evaluation may reach a limit
};

// The expression library indexes vectors and takes ranges of strings without checking them
// against their size, so that an index computed at run time reads or writes outside them: an
// expression may define no vector (without one there is nothing to index) and take no range.
// The library's own lexer reads the text, so comments and string literals are passed over as
// the parser passes over them; text it cannot read is left to the parser to report.
//
// A square bracket holds a range ("[first : last]", either side may be empty) when a colon at
// the bracket's own level is not paired with a "?" (as in "c ? a : b"); a colon followed by
// "=" is an assignment written with a space. One pass over the tokens with a stack of open
// brackets finds every range when it closes; the refusal names whichever vector definition or
// range starts first.
Screening screen(const std::string& text) {
    Screening s;
    Lexer lexer;
    if (!lexer.process(text)) return s;
    struct Open {
        std::size_t token;
        int unpaired_colons;
    };
    std::vector<Open> open;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t vector_at = none, range_open = none, range_close = 0;
    for (std::size_t i = 0; i < lexer.size(); ++i) {
        const Token& t = lexer[i];
        if (vector_at == none && defines_vector(lexer, i)) vector_at = i;
        if (t.type == Token::e_string || is_loop_keyword(t)) s.may_stop = true;
        switch (t.type) {
            case Token::e_lbracket:
            case Token::e_lsqrbracket:
            case Token::e_lcrlbracket:
                open.push_back({i, 0});
                break;
            case Token::e_rbracket:
            case Token::e_rsqrbracket:
            case Token::e_rcrlbracket:
                if (!open.empty()) {
                    const Open o = open.back();
                    open.pop_back();
                    if (lexer[o.token].type == Token::e_lsqrbracket && o.unpaired_colons > 0 && o.token < range_open) {
                        range_open = o.token;
                        range_close = i;
                    }
                }
                break;
            case Token::e_ternary:
                if (!open.empty()) --open.back().unpaired_colons;
                break;
            case Token::e_colon:
                if (!open.empty() && !(lexer[i + 1].type == Token::e_eq && lexer[i + 1].value == "="))
                    ++open.back().unpaired_colons;
                break;
            default:
                break;
        }
    }
    if (vector_at != none && vector_at < range_open) {
        s.refusal = "Vector definitions are not supported: '" + lexer[vector_at + 1].value + "'";
    } else if (range_open != none) {
        const std::size_t first = lexer[range_open].position;
        s.refusal =
            "String ranges are not supported: '" + text.substr(first, lexer[range_close].position + 1 - first) + "'";
    }
    return s;
}

// Compiles text into expression with its loops bound to budget; on failure stores the text
// for the host in error: the refusal, or the parser's first diagnostic.
bool compile(const std::string& text, Expression& expression, LoopBudget& budget, std::string& error, bool& may_stop) {
    Screening s = screen(text);
    if (!s.refusal.empty()) {
        error = std::move(s.refusal);
        return false;
    }
    may_stop = s.may_stop;
    Parser parser;
    parser.register_loop_runtime_check(budget);
    if (parser.compile(text, expression)) return true;
    error = parser.error();
    return false;
}

// Adds the constants in list order; names the table rejects (invalid, reserved, or already
// defined, case-insensitively) are skipped.
void add_constants(SymbolTable& table, const std::vector<std::string>& names, const std::vector<float>& values) {
    for (size_t i = 0; i < names.size(); ++i) table.add_constant(names[i], values[i]);
}

constexpr float quiet_nan() { return std::bit_cast<float>(uint32_t{0x7FC00000u}); }

}  // namespace

// The compiled expression refers to the variables and the budget by address: they stay here.
struct GridExpression::Compiled {
    float x = 0.0f, y = 0.0f, a = 0.0f, b = 0.0f, c = 0.0f;
    SymbolTable table;
    LoopBudget budget;
    Expression expression;
    std::string error;
    bool may_stop = false;
};

GridExpression::GridExpression(const GridExpressionInput& input)
    : input_(input), compiled_(std::make_unique<Compiled>()) {
    Compiled& k = *compiled_;
    k.table.add_variable("x", k.x);
    k.table.add_variable("y", k.y);
    k.table.add_variable("a", k.a);
    k.table.add_variable("b", k.b);
    k.table.add_variable("c", k.c);
    add_constants(k.table, *input.names, *input.values);
    k.expression.register_symbol_table(k.table);
    compile(*input.expression, k.expression, k.budget, k.error, k.may_stop);
}

GridExpression::~GridExpression() = default;

const std::string& GridExpression::error() const { return compiled_->error; }

bool GridExpression::may_stop() const { return compiled_->may_stop; }

namespace {

// The cells of rows [first_row, end_row) into band. Guarded: every cell starts a fresh loop
// budget, and the band ends early at a cell beyond one that stopped elsewhere.
template <bool Guarded>
std::optional<StoppedCell> evaluate_band(const GridExpressionInput& input, float& x, float& y, float& a, float& b,
                                         float& c, const Expression& expression, LoopBudget& budget, int first_row,
                                         int end_row, float* band, const std::atomic<int64_t>& first_stop) {
    const int64_t width = input.params->width;
    const float fw = static_cast<float>(input.params->width);
    const float fh = static_cast<float>(input.params->height);
    const bool unit = input.params->unit_coordinates != 0;
    const int64_t band_start = int64_t{first_row} * width;
    int64_t cell = band_start;
    try {
        for (int r = first_row; r < end_row; ++r) {
            const float q = static_cast<float>(r) / fh;
            const float y_row = unit ? q : (q + q) - 1.0f;
            const int64_t row = int64_t{r} * width;
            for (int64_t j = 0; j < width; ++j) {
                cell = row + j;
                if constexpr (Guarded) {
                    if (cell > first_stop.load(std::memory_order_relaxed)) return std::nullopt;
                    budget.start();
                }
                if (input.a.data) a = input.a.data[row + j];
                if (input.b.data) b = input.b.data[row + j];
                if (input.c.data) c = input.c.data[row + j];
                const float p = static_cast<float>(j) / fw;
                x = unit ? p : (p + p) - 1.0f;
                y = y_row;
                band[cell - band_start] = expression.value();
            }
        }
    } catch (const EvaluationLimitReached& e) {
        return StoppedCell{cell, e.what()};
    } catch (...) {
        return StoppedCell{cell, "Unknown error"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<StoppedCell> GridExpression::evaluate_rows(int first_row, int end_row, float* band,
                                                         const std::atomic<int64_t>& first_stop) {
    Compiled& k = *compiled_;
    if (k.may_stop)
        return evaluate_band<true>(input_, k.x, k.y, k.a, k.b, k.c, k.expression, k.budget, first_row, end_row, band,
                                   first_stop);
    return evaluate_band<false>(input_, k.x, k.y, k.a, k.b, k.c, k.expression, k.budget, first_row, end_row, band,
                                first_stop);
}

char* evaluate_scalar(float* result, const char* expression_text, const char* constants) {
    if (const std::size_t length = std::strlen(expression_text); length > max_expression_length) {
        *result = quiet_nan();
        return error_text(expression_too_long_text(length));
    }
    char* text = nullptr;
    const auto evaluate = [&] {
        const std::string lowered = lower_cased(expression_text);
        SymbolTable table;
        LoopBudget budget;
        Expression expression;
        expression.register_symbol_table(table);
        std::vector<std::string> names;
        std::vector<float> values;
        names.reserve(20);
        values.reserve(20);
        parse_constants(constants, names, values);
        add_constants(table, names, values);
        std::string error;
        bool may_stop = false;
        if (!compile(lowered, expression, budget, error, may_stop)) {
            *result = quiet_nan();
            text = error_text(error);
            return;
        }
        budget.start();
        try {
            *result = expression.value();
        } catch (const EvaluationLimitReached& e) {
            *result = quiet_nan();
            text = error_text(e.what());
        }
    };
    if (stack_left_at_least(expression_stack_needed))
        evaluate();
    else
        run_with_stack(expression_stack_bytes, evaluate);
    return text;
}
