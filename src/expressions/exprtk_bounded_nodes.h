// exprtk for float, with the loop and string nodes bounded by evaluation_limits.h. Include it in
// place of exprtk.hpp, in the one file that compiles exprtk, before anything instantiates the
// parser: the explicit specialisations below must be seen before the nodes are instantiated.
//
// The parser builds its checked loop nodes when a loop_runtime_check is registered with it;
// their own check counts the iterations of each loop on its own and starts again whenever the
// loop starts again, so nested loops would still multiply. The loop nodes below keep the
// bodies of exprtk's own (same order of evaluation, same results) and instead spend one unit
// of the expression's LoopBudget per body run. The string nodes that make a string longer
// ('+' and '+=') check the length they are about to build.
#pragma once

#include "expressions/evaluation_limits.h"

#include <mrpt/3rdparty/exprtk.hpp>

#include <cstdint>

// Register with the parser before compiling (the nodes keep a pointer to it) and call start()
// before every evaluation.
class LoopBudget final : public exprtk::loop_runtime_check {
public:
    LoopBudget() {
        loop_set = e_all_loops;
        max_loop_iterations = ::max_loop_iterations;
    }

    void start() { spent_ = 0; }

    // Counts one loop body; throws when that is one more than an evaluation may run.
    bool spend() {
        if (++spent_ > ::max_loop_iterations) throw EvaluationLimitReached(loop_limit_text());
        return true;
    }

    // exprtk's own per-loop check, which the nodes below no longer call.
    void handle_runtime_violation(const violation_context&) override {
        throw EvaluationLimitReached(loop_limit_text());
    }

private:
    uint64_t spent_ = 0;
};

namespace exprtk::details {

inline LoopBudget& budget_of(const loop_runtime_checker& loop) {
    return *static_cast<LoopBudget*>(loop.loop_runtime_check_);
}

// Runs one body of a loop that may break or continue, into `result`: false when it broke (then
// `result` is the break's value), true when the loop goes on.
inline bool body_continues(expression_node<float>* body, float& result) {
    try {
        result = body->value();
    } catch (const break_exception<float>& e) {
        result = e.value;
        return false;
    } catch (const continue_exception&) {
    }
    return true;
}

inline void check_string_length(std::size_t length) {
    if (length > max_string_length) throw EvaluationLimitReached(string_limit_text());
}

template <>
inline float while_loop_rtc_node<float>::value() const {
    LoopBudget& budget = budget_of(*this);
    float result = 0.0f;
    while (is_true(parent_t::condition_) && budget.spend()) result = parent_t::loop_body_.first->value();
    return result;
}

template <>
inline float repeat_until_loop_rtc_node<float>::value() const {
    LoopBudget& budget = budget_of(*this);
    float result = 0.0f;
    budget.spend();
    do {
        result = parent_t::loop_body_.first->value();
    } while (is_false(parent_t::condition_.first) && budget.spend());
    return result;
}

template <>
inline float for_loop_rtc_node<float>::value() const {
    LoopBudget& budget = budget_of(*this);
    float result = 0.0f;
    if (parent_t::initialiser_.first) parent_t::initialiser_.first->value();
    if (parent_t::incrementor_.first) {
        while (is_true(parent_t::condition_) && budget.spend()) {
            result = parent_t::loop_body_.first->value();
            parent_t::incrementor_.first->value();
        }
    } else {
        while (is_true(parent_t::condition_) && budget.spend()) result = parent_t::loop_body_.first->value();
    }
    return result;
}

template <>
inline float while_loop_bc_rtc_node<float>::value() const {
    LoopBudget& budget = budget_of(*this);
    float result = 0.0f;
    while (is_true(parent_t::condition_) && budget.spend()) {
        if (!body_continues(parent_t::loop_body_.first, result)) return result;
    }
    return result;
}

template <>
inline float repeat_until_loop_bc_rtc_node<float>::value() const {
    LoopBudget& budget = budget_of(*this);
    float result = 0.0f;
    budget.spend();
    do {
        if (!body_continues(parent_t::loop_body_.first, result)) return result;
    } while (is_false(parent_t::condition_.first) && budget.spend());
    return result;
}

template <>
inline float for_loop_bc_rtc_node<float>::value() const {
    LoopBudget& budget = budget_of(*this);
    float result = 0.0f;
    if (parent_t::initialiser_.first) parent_t::initialiser_.first->value();
    while (is_true(parent_t::condition_) && budget.spend()) {
        if (!body_continues(parent_t::loop_body_.first, result)) return result;
        if (parent_t::incrementor_.first) parent_t::incrementor_.first->value();
    }
    return result;
}

// s + t
template <>
inline float string_concat_node<float>::value() const {
    if (initialised_) {
        binary_node<float>::branch_[0].first->value();
        binary_node<float>::branch_[1].first->value();
        std::size_t str0_r0 = 0, str0_r1 = 0, str1_r0 = 0, str1_r1 = 0;
        const range_t& range0 = str0_range_ptr_->range_ref();
        const range_t& range1 = str1_range_ptr_->range_ref();
        if (range0(str0_r0, str0_r1, str0_base_ptr_->size()) && range1(str1_r0, str1_r1, str1_base_ptr_->size())) {
            const std::size_t size0 = (str0_r1 - str0_r0) + 1;
            const std::size_t size1 = (str1_r1 - str1_r0) + 1;
            check_string_length(size0 + size1);
            value_.assign(str0_base_ptr_->base() + str0_r0, size0);
            value_.append(str1_base_ptr_->base() + str1_r0, size1);
            range_.n1_c.second = value_.size() - 1;
            range_.cache.second = range_.n1_c.second;
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// s += t
template <>
inline float assignment_string_node<float, asn_addassignment>::value() const {
    if (initialised_) {
        binary_node<float>::branch_[1].first->value();
        std::size_t r0 = 0, r1 = 0;
        const range_t& range = (*str1_range_ptr_);
        if (range(r0, r1, str1_base_ptr_->size())) {
            check_string_length(str0_node_ptr_->ref().size() + (r1 - r0) + 1);
            asn_addassignment::execute(str0_node_ptr_->ref(), str1_base_ptr_->base() + r0, (r1 - r0) + 1);
            binary_node<float>::branch_[0].first->value();
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

}  // namespace exprtk::details
