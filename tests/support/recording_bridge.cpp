/*
 * Gives each live RecordingBridge one of four slots, each with its own set of static callbacks
 * that forward to the recorder in that slot, so the library's context-free callbacks reach the
 * right object. The constructor claims the first free slot under a global lock and copies that
 * slot's table, and the destructor frees the slot. Events are appended under the object's own
 * mutex, and every query method works on the copy that events() returns.
 */
#include "recording_bridge.h"

#include <array>
#include <stdexcept>

namespace {

constexpr int slot_count = 4;
std::array<RecordingBridge*, slot_count> recorders{};
std::mutex recorders_mutex;

// Each instantiation bakes slot number N into plain functions, so one function pointer always
// reports to whichever recorder currently holds slot N.
template <int N>
struct SlotCallbacks {
    static void on_progress(double p) { recorders[N]->record(CallbackEvent::progress, p); }
    static uint8_t is_cancel_requested() {
        recorders[N]->record(CallbackEvent::cancel_query, 0.0);
        return recorders[N]->answer_cancel();
    }
    static void on_message(const char* t) { recorders[N]->record(CallbackEvent::message, 0.0, t); }
    static void on_reserved(int64_t b) { recorders[N]->record(CallbackEvent::reserved, double(b), {}, b); }
    static void on_released(int64_t b) { recorders[N]->record(CallbackEvent::released, double(b), {}, b); }
    static constexpr InteropBridge table{&on_progress, &is_cancel_requested, nullptr, nullptr,
                                         &on_message,  &on_reserved,         &on_released, nullptr};
};

constexpr std::array<InteropBridge, slot_count> slot_tables{SlotCallbacks<0>::table, SlotCallbacks<1>::table,
                                                            SlotCallbacks<2>::table, SlotCallbacks<3>::table};

}  // namespace

RecordingBridge::RecordingBridge() {
    std::lock_guard lock(recorders_mutex);
    // Stops at the first null slot; if all four are taken, slot_ ends at 4 and the constructor
    // throws, so no two live recorders share a slot.
    for (slot_ = 0; slot_ < slot_count && recorders[slot_]; ++slot_) {
    }
    if (slot_ == slot_count) throw std::runtime_error("too many live RecordingBridge objects");
    recorders[slot_] = this;
    table_ = slot_tables[slot_];
}

RecordingBridge::~RecordingBridge() {
    std::lock_guard lock(recorders_mutex);
    recorders[slot_] = nullptr;
}

void RecordingBridge::record(CallbackEvent::Kind kind, double value, std::string text, int64_t bytes) {
    std::lock_guard lock(mutex_);
    events_.push_back({kind, value, std::move(text), std::this_thread::get_id(), bytes});
}

uint8_t RecordingBridge::answer_cancel() {
    std::lock_guard lock(mutex_);
    // With cancel_from_ at 3, calls 1 and 2 answer 0 and call 3 and later answer 1; with
    // cancel_from_ at 0 the answer is always 0.
    const int n = ++cancel_queries_;
    return (cancel_from_ > 0 && n >= cancel_from_) ? 1 : 0;
}

std::vector<CallbackEvent> RecordingBridge::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<CallbackEvent> RecordingBridge::events_of(CallbackEvent::Kind kind) const {
    std::vector<CallbackEvent> out;
    for (const auto& e : events())
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::vector<double> RecordingBridge::progress_values() const {
    std::vector<double> out;
    for (const auto& e : events_of(CallbackEvent::progress)) out.push_back(e.value);
    return out;
}

std::vector<std::string> RecordingBridge::sequence() const {
    static const char* names[] = {"progress", "cancel_query", "message", "reserved", "released"};
    std::vector<std::string> out;
    for (const auto& e : events()) {
        // Indexes by Kind's declaration order, so a new kind needs its name added here in the same
        // position.
        std::string s = names[e.kind];
        if (e.kind == CallbackEvent::message) {
            s.append(" ").append(e.text);
        } else if (e.kind == CallbackEvent::reserved || e.kind == CallbackEvent::released) {
            s.append(" ").append(std::to_string(e.bytes));
        } else if (e.kind != CallbackEvent::cancel_query) {
            // Progress is cut to a whole number, so 99.7 shows as "progress 99".
            s.append(" ").append(std::to_string(static_cast<long long>(e.value)));
        }
        out.push_back(s);
    }
    return out;
}

bool RecordingBridge::all_on_thread(std::thread::id id) const {
    for (const auto& e : events())
        if (e.thread != id) return false;
    return true;
}

void RecordingBridge::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    // Zeroing the query count restarts the countdown set by cancel_from_query; the threshold
    // itself is kept.
    cancel_queries_ = 0;
}
