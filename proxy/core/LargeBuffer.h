#pragma once
// Bytes for the big buffers built once per load (a list's text, a set's arena and table): anonymous
// mappings that ask for transparent huge pages, so that faulting in tens of megabytes takes a few
// dozen faults instead of tens of thousands, and that go back to the system whole when freed. New
// bytes read as zero. Allocation failure throws std::bad_alloc, as operator new does.
#include <cstddef>
#include <string_view>

namespace hushgate::proxy {

class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::string_view bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }

    void reserve(std::size_t capacity);
    // Grows (new bytes zero) or shrinks the bytes in use.
    void resize(std::size_t size);
    // Room for `count` more bytes at the end, now in use; the caller fills them.
    char* extend(std::size_t count) {
        if (size_ + count > capacity_) reserve(grownCapacity(size_ + count));
        char* out = data_ + size_;
        size_ += count;
        if (size_ > touched_) touched_ = size_;
        return out;
    }
    void push_back(char c) { *extend(1) = c; }
    void shrinkToFit();
    // Frees everything.
    void clear();

private:
    std::size_t grownCapacity(std::size_t needed) const {
        return needed > 2 * capacity_ ? needed : 2 * capacity_;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes mapped, a whole number of pages
    std::size_t touched_ = 0;   // bytes that may have been written
};

}  // namespace hushgate::proxy
