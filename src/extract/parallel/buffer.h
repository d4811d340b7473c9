#ifndef EXTRASEG_SRC_EXTRACT_PARALLEL_BUFFER_H
#define EXTRASEG_SRC_EXTRACT_PARALLEL_BUFFER_H

#include <cstddef>
#include <cstring>
#include <new>

#include "../../alloc.h"

namespace extraseg::internal {

// A growable array of trivially copyable T from the allocation seam, for the
// parallel scan's records: its storage comes from Allocate, so that tests can
// make it fail, and it is kept rather than std::vector, whose member
// templates a shared library would export.
template <typename T>
class Buffer {
public:
    Buffer() = default;
    ~Buffer() {
        if (data_ != nullptr) Release(data_);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    Buffer(Buffer &&other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }

    // Room for n elements; false when it cannot be had (nothing changes).
    bool Reserve(std::size_t n) {
        if (n <= capacity_) return true;
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) return false;
        T *grown = static_cast<T *>(Allocate(n * sizeof(T)));
        if (grown == nullptr) return false;
        if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
        if (data_ != nullptr) Release(data_);
        data_ = grown;
        capacity_ = n;
        return true;
    }
    // Appends n elements; throws std::bad_alloc when there is no room.
    void Append(const T *values, std::size_t n) {
        if (size_ + n > capacity_ && !Reserve(size_ + n > 2 * capacity_ ? size_ + n : 2 * capacity_ + 16))
            throw std::bad_alloc();
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    void push_back(const T &value) { Append(&value, 1); }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    const T &back() const { return data_[size_ - 1]; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace extraseg::internal

#endif
