// Map: a row-major grid that either views a buffer someone else owns or owns its cells.
#pragma once

#include "grid/resolution.h"
#include "grid/vector_types.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class Map {
public:
    T* data = nullptr;
    int32_t width = 0;  // also the row stride in cells
    int32_t height = 0;
    bool owns_data = false;
    Resolution resolution{0, 0};

    Map() = default;

    // A view of cells owned elsewhere; never freed by the map.
    Map(Resolution r, T* cells) : data(cells), width(r.width), height(r.height), resolution(r) {}

    // Owns width x height uninitialised cells. A count outside the signed 32-bit range (or
    // negative) is refused with the standard array-length exception.
    explicit Map(Resolution r) : width(r.width), height(r.height), owns_data(true), resolution(r) {
        data = new T[checked_count(r)];
    }

    // Owns width x height cells, every one set to fill. A zero fill is a single memory clear.
    Map(Resolution r, T fill) : Map(r) {
        if constexpr (std::is_arithmetic_v<T>) {
            if (fill == T(0)) {
                clear();
                return;
            }
        }
        const int64_t n = cell_count(resolution);
        for (int64_t i = 0; i < n; ++i) data[i] = fill;
    }

    ~Map() {
        if (owns_data) delete[] data;
    }

    // An owning map is never copied (its cells would be freed twice); views are taken
    // explicitly with view().
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    Map(Map&& o) noexcept
        : data(std::exchange(o.data, nullptr)), width(o.width), height(o.height),
          owns_data(std::exchange(o.owns_data, false)), resolution(o.resolution) {}
    Map& operator=(Map&& o) noexcept {
        if (this != &o) {
            if (owns_data) delete[] data;
            data = std::exchange(o.data, nullptr);
            width = o.width;
            height = o.height;
            owns_data = std::exchange(o.owns_data, false);
            resolution = o.resolution;
        }
        return *this;
    }

    // A non-owning view of the same cells.
    Map view() const { return Map(resolution, data); }

    T& at(int x, int y) { return data[x + y * width]; }
    const T& at(int x, int y) const { return data[x + y * width]; }
    T& at(int2 c) { return at(c.x, c.y); }
    const T& at(int2 c) const { return at(c.x, c.y); }

    int64_t size() const { return cell_count(resolution); }

    // Sets every byte of every cell to zero, in one memory clear.
    void clear() {
        static_assert(std::is_trivially_copyable_v<T>);
        if (data) std::memset(static_cast<void*>(data), 0, static_cast<size_t>(size()) * sizeof(T));
    }

    // Stores value into every cell, in index order.
    void fill(const T& value) {
        const int64_t n = size();
        for (int64_t i = 0; i < n; ++i) data[i] = value;
    }

private:
    static size_t checked_count(Resolution r) {
        const int64_t n = cell_count(r);
        if (r.width < 0 || r.height < 0 || n > std::numeric_limits<int32_t>::max())
            throw std::bad_array_new_length();
        return static_cast<size_t>(n);
    }
};
