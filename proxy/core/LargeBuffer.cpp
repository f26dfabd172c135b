/*
 * Keeps LargeBuffer's bytes in one private anonymous mapping sized in whole pages, grown by mremap
 * and returned with munmap. reserve is the only path that maps or remaps, and resize, the
 * constructor and the header's extend all reach it. touched_ marks how far bytes may have been
 * written, so resize zeroes only that stretch and relies on fresh pages reading as zero beyond it.
 */
#include "LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace hushgate::proxy {

namespace {

// Rounds up to whole pages: with 4096-byte pages, 5000 gives 8192 and 0 gives 0.
std::size_t pageRounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Huge pages only pay off for mappings of a few megabytes; the kernel aligns those to 2 MiB.
constexpr std::size_t hugePageWorthy = std::size_t{2} << 20;

char* mapBytes(std::size_t capacity) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (capacity >= hugePageWorthy) ::madvise(p, capacity, MADV_HUGEPAGE);  // a hint: failure is fine
    return static_cast<char*>(p);
}

}  // namespace

LargeBuffer::LargeBuffer(std::string_view bytes) {
    resize(bytes.size());
    // Skipped on empty input, where resize(0) maps nothing and data_ stays null.
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

LargeBuffer::~LargeBuffer() {
    clear();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      touched_(std::exchange(other.touched_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    // Without this check, clear would unmap the very pages about to be taken over.
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        touched_ = std::exchange(other.touched_, 0);
    }
    return *this;
}

void LargeBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    capacity = pageRounded(capacity);
    if (!data_) {
        data_ = mapBytes(capacity);
    } else {
        // Moves the pages, not the bytes.
        void* p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        if (capacity >= hugePageWorthy) ::madvise(data_, capacity, MADV_HUGEPAGE);
    }
    capacity_ = capacity;
}

void LargeBuffer::resize(std::size_t size) {
    if (size > capacity_) reserve(size);
    // Only bytes written before may be other than zero; the rest are untouched mapped pages.
    if (size > size_ && touched_ > size_)
        std::memset(data_ + size_, 0, (size < touched_ ? size : touched_) - size_);
    size_ = size;
    if (size_ > touched_) touched_ = size_;
}

void LargeBuffer::shrinkToFit() {
    if (!data_) return;
    const std::size_t needed = pageRounded(size_);
    if (needed == capacity_) return;
    if (needed == 0) {
        clear();
        return;
    }
    ::munmap(data_ + needed, capacity_ - needed);
    capacity_ = needed;
    // The unmapped tail can no longer hold written bytes, so touched_ may not claim it.
    if (touched_ > capacity_) touched_ = capacity_;
}

void LargeBuffer::clear() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    touched_ = 0;
}

}  // namespace hushgate::proxy
