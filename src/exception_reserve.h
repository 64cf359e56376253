// The C++ runtime's exception memory, replaced: __cxa_allocate_exception and
// __cxa_allocate_dependent_exception take from malloc and, when it fails,
// from a small static reserve; __cxa_free_exception and
// __cxa_free_dependent_exception give back to whichever it came from.
#ifndef DIRSPLIT_EXCEPTION_RESERVE_H_
#define DIRSPLIT_EXCEPTION_RESERVE_H_

#include <cstddef>

// The reserve: kExceptionReserveSlots blocks of kExceptionReserveSlotSize
// bytes, each aligned as malloc aligns.
inline constexpr std::size_t kExceptionReserveSlots = 8;
inline constexpr std::size_t kExceptionReserveSlotSize = 256;

// A free block of the reserve of at least `size` bytes, now taken; nullptr
// when `size` is larger than a block or every block is taken. Safe from any
// thread.
void* exception_reserve_take(std::size_t size);

// True when `block` is a block of the reserve (taken or not).
bool exception_reserve_holds(const void* block);

// Gives back a block that exception_reserve_take returned.
void exception_reserve_give_back(void* block);

#endif  // DIRSPLIT_EXCEPTION_RESERVE_H_
