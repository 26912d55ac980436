/*
 * Replaces the global operator new and delete so that tests can measure and limit heap use. The
 * forms of new here go through Take, which counts a block from malloc or refuses it; those of
 * delete go through Give, which uncounts and frees it. The counters are atomics shared between
 * threads and hold the bytes asked for, without headers.
 */
#include "heap_use.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front of it, so that every delete knows
// what it gives back; 16 bytes keep the caller's part aligned as malloc's.
constexpr std::size_t Header = 16;

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> failFrom{0};

void* Take(std::size_t size) noexcept {
    const std::size_t limit = failFrom.load();
    // With a limit of 1000, a request for 999 bytes passes and one for 1000 fails.
    if (limit != 0 && size >= limit) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + Header));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = inUse.fetch_add(size) + size;
    std::size_t seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
    // least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block + Header;
}

void Give(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - Header;
    // The size must be read before free releases the header.
    inUse.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void* TakeOrThrow(std::size_t size) {
    void* pointer = Take(size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

namespace heap {

std::size_t InUse() { return inUse.load(); }
std::size_t Peak() { return peak.load(); }
// Restarts from the bytes still in use, not from zero.
void ResetPeak() { peak.store(inUse.load()); }
void FailFrom(std::size_t bytes) { failFrom.store(bytes); }

}  // namespace heap

void* operator new(std::size_t size) { return TakeOrThrow(size); }
void* operator new[](std::size_t size) { return TakeOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* pointer) noexcept { Give(pointer); }
void operator delete[](void* pointer) noexcept { Give(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Give(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Give(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Give(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Give(pointer); }
