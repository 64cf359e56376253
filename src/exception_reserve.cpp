// Exception memory for a program that must report running out of memory.
//
// An exception is thrown in memory of its own, which the runtime asks for
// when it is thrown. The runtime's own allocator keeps an emergency pool for
// a malloc that fails, and sets it up at every start: about 73 KB allocated
// and written before main, for a pool that a run almost never needs. This
// program throws little (an allocation that failed, then the unwinding to
// its report), so a reserve of a few blocks in zero-filled static memory,
// which costs nothing until it is used, serves it: defining the runtime's
// four entry points here keeps the runtime's allocator out of the program.
//
// The blocks carry the header the runtime puts before every thrown object
// (the Itanium C++ ABI's __cxa_refcounted_exception) and the dependent
// exceptions of std::rethrow_exception; the runtime fills both in itself and
// only needs them zeroed.
#include "exception_reserve.h"

#include <cxxabi.h>
#include <unwind.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <typeinfo>

namespace {

// The Itanium C++ ABI's exception header, as the runtime lays it out: only
// its size matters here.
struct exception_header {
  std::type_info* exception_type;
  void (*exception_destructor)(void*);
  void (*unexpected_handler)();
  std::terminate_handler terminate_handler;
  exception_header* next_exception;
  int handler_count;
  int handler_switch_value;
  const unsigned char* action_record;
  const unsigned char* language_specific_data;
  _Unwind_Ptr catch_temp;
  void* adjusted_pointer;
  _Unwind_Exception unwind_header;
};

// What precedes every thrown object: a reference count, then the header.
struct refcounted_exception_header {
  int reference_count;
  exception_header header;
};

// A second reference to a thrown object (std::rethrow_exception) has the
// header's shape, with the primary exception where the type is and an
// unused pointer where the destructor is.
using dependent_exception = exception_header;

static_assert(sizeof(refcounted_exception_header) < kExceptionReserveSlotSize,
              "a reserve block must hold the header and a small exception");
static_assert(sizeof(dependent_exception) <= kExceptionReserveSlotSize,
              "a reserve block must hold a dependent exception");
static_assert(kExceptionReserveSlotSize % alignof(std::max_align_t) == 0,
              "every block must be aligned as malloc aligns");
static_assert(sizeof(refcounted_exception_header) % alignof(std::max_align_t) == 0,
              "the object after the header must be aligned as malloc aligns");

using slot_set = unsigned;
static_assert(kExceptionReserveSlots <= sizeof(slot_set) * 8,
              "one bit per block");

struct reserve {
  alignas(std::max_align_t) unsigned char blocks[kExceptionReserveSlots]
                                                [kExceptionReserveSlotSize];
  std::atomic<slot_set> taken;  // bit i: block i is in use
};

// Zero-filled and constant: no page of it is touched before a block is
// needed.
constinit reserve the_reserve{};

// Memory for an exception of `size` bytes, zeroed up to `zeroed` bytes:
// from malloc, or else from the reserve. Terminates when neither has it, as
// the runtime's own allocator does.
void* allocate(std::size_t size, std::size_t zeroed) {
  void* block = std::malloc(size);
  if (block == nullptr) block = exception_reserve_take(size);
  if (block == nullptr) std::terminate();
  std::memset(block, 0, zeroed);
  return block;
}

void release(void* block) {
  if (exception_reserve_holds(block)) {
    exception_reserve_give_back(block);
  } else {
    std::free(block);
  }
}

}  // namespace

void* exception_reserve_take(std::size_t size) {
  if (size > kExceptionReserveSlotSize) return nullptr;
  slot_set taken = the_reserve.taken.load(std::memory_order_relaxed);
  for (;;) {
    const slot_set free_slots =
        ~taken & ((slot_set{1} << kExceptionReserveSlots) - 1);
    if (free_slots == 0) return nullptr;
    const slot_set slot = free_slots & (~free_slots + 1);  // the lowest
    if (the_reserve.taken.compare_exchange_weak(taken, taken | slot,
                                                std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
      std::size_t index = 0;
      while ((slot >> index) != 1) ++index;
      return the_reserve.blocks[index];
    }
  }
}

bool exception_reserve_holds(const void* block) {
  // Compared as numbers: pointers into different objects are not ordered.
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto first = reinterpret_cast<std::uintptr_t>(&the_reserve.blocks);
  return at >= first && at < first + sizeof the_reserve.blocks;
}

void exception_reserve_give_back(void* block) {
  const auto offset = static_cast<std::size_t>(
      static_cast<unsigned char*>(block) - &the_reserve.blocks[0][0]);
  const slot_set slot = slot_set{1} << (offset / kExceptionReserveSlotSize);
  the_reserve.taken.fetch_and(~slot, std::memory_order_release);
}

// The runtime's entry points, as <cxxabi.h> declares them.
// NOLINTBEGIN(bugprone-reserved-identifier): the names are the runtime's.
namespace __cxxabiv1 {

extern "C" void* __cxa_allocate_exception(std::size_t thrown_size) noexcept {
  constexpr std::size_t kHeader = sizeof(refcounted_exception_header);
  if (thrown_size > std::numeric_limits<std::size_t>::max() - kHeader) {
    std::terminate();
  }
  auto* const block =
      static_cast<unsigned char*>(allocate(thrown_size + kHeader, kHeader));
  return block + kHeader;
}

extern "C" void __cxa_free_exception(void* thrown_object) noexcept {
  release(static_cast<unsigned char*>(thrown_object) -
          sizeof(refcounted_exception_header));
}

extern "C" __cxa_dependent_exception*
__cxa_allocate_dependent_exception() noexcept {
  return static_cast<__cxa_dependent_exception*>(
      allocate(sizeof(dependent_exception), sizeof(dependent_exception)));
}

extern "C" void __cxa_free_dependent_exception(
    __cxa_dependent_exception* dependent) noexcept {
  release(dependent);
}

}  // namespace __cxxabiv1
// NOLINTEND(bugprone-reserved-identifier)
