#include "exception_reserve.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

bool aligned_as_malloc_aligns(const void* block) {
  return reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t) == 0;
}

TEST(ExceptionReserve, HandsOutEachBlockOnceUntilItIsGivenBack) {
  std::vector<void*> taken;
  for (std::size_t i = 0; i < kExceptionReserveSlots; ++i) {
    void* const block = exception_reserve_take(kExceptionReserveSlotSize);
    ASSERT_NE(block, nullptr) << i;
    EXPECT_TRUE(exception_reserve_holds(block));
    EXPECT_TRUE(aligned_as_malloc_aligns(block));
    taken.push_back(block);
  }
  // Distinct blocks that do not overlap.
  std::set<std::uintptr_t> starts;
  for (void* const block : taken) {
    starts.insert(reinterpret_cast<std::uintptr_t>(block));
  }
  ASSERT_EQ(starts.size(), taken.size());
  for (auto at = starts.begin(); std::next(at) != starts.end(); ++at) {
    EXPECT_GE(*std::next(at) - *at, kExceptionReserveSlotSize);
  }
  EXPECT_EQ(exception_reserve_take(1), nullptr) << "every block is taken";
  exception_reserve_give_back(taken[3]);
  EXPECT_EQ(exception_reserve_take(16), taken[3]);
  for (void* const block : taken) exception_reserve_give_back(block);
  EXPECT_NE(exception_reserve_take(kExceptionReserveSlotSize), nullptr);
  for (void* const block : taken) exception_reserve_give_back(block);
}

TEST(ExceptionReserve, RefusesWhatNoBlockHolds) {
  EXPECT_EQ(exception_reserve_take(kExceptionReserveSlotSize + 1), nullptr);
}

TEST(ExceptionReserve, HoldsNothingOfTheHeapOrTheStack) {
  const int local = 0;
  void* const heap = std::malloc(16);
  EXPECT_FALSE(exception_reserve_holds(&local));
  EXPECT_FALSE(exception_reserve_holds(heap));
  std::free(heap);
  void* const block = exception_reserve_take(1);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(exception_reserve_holds(static_cast<char*>(block) +
                                      kExceptionReserveSlotSize - 1));
  exception_reserve_give_back(block);
}

// The runtime reads what it stored in the header before the object: the
// header the allocation left room for must be the one it expects.
TEST(ExceptionReserve, ThrownObjectsKeepTheirTypeAndTheirBytes) {
  try {
    throw std::runtime_error("the first of several");
  } catch (const std::exception& caught) {
    EXPECT_EQ(abi::__cxa_current_exception_type(), &typeid(std::runtime_error));
    EXPECT_STREQ(caught.what(), "the first of several");
    // Memory from malloc while malloc has it.
    EXPECT_FALSE(exception_reserve_holds(&caught));
  }
}

TEST(ExceptionReserve, RethrownExceptionsOutliveTheirFirstHandler) {
  // std::rethrow_exception throws a dependent exception: a second
  // reference to the same object, which lives while either is held.
  std::exception_ptr kept;
  try {
    throw std::length_error(std::string(100, 'x'));
  } catch (...) {
    kept = std::current_exception();
  }
  for (int round = 0; round < 2; ++round) {
    try {
      std::rethrow_exception(kept);
    } catch (const std::length_error& again) {
      EXPECT_EQ(std::string(again.what()), std::string(100, 'x'));
      EXPECT_EQ(abi::__cxa_current_exception_type(), &typeid(std::length_error));
    }
  }
}

// Malloc runs out under an address-space limit only in an unsanitized
// build: a sanitizer's allocator reserves more than any such limit.
#if defined(__SANITIZE_ADDRESS__)
#define DIRSPLIT_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIRSPLIT_TESTS_SANITIZED 1
#endif
#endif
#if defined(__linux__) && !defined(DIRSPLIT_TESTS_SANITIZED)
#define DIRSPLIT_TESTS_CAN_EXHAUST_MALLOC 1
#endif

#ifdef DIRSPLIT_TESTS_CAN_EXHAUST_MALLOC

// Sets the soft limit of the address space to `bytes`. Returns false when
// the limit does not hold (an emulator that only pretends to set it).
bool limit_address_space(rlim_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0 &&
         getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == bytes;
}

// Takes every byte malloc can still give under an address-space limit a
// little above what the process maps now. Returns false when malloc did
// not run out.
bool exhaust_malloc() {
  std::FILE* const status = std::fopen("/proc/self/statm", "r");
  if (status == nullptr) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(status, "%lu", &pages) == 1;
  (void)std::fclose(status);
  if (!read) return false;
  if (!limit_address_space((static_cast<rlim_t>(pages) * 4096) +
                           (rlim_t{4} << 20))) {
    return false;
  }
  // Largest pieces first, down to the least malloc gives; at most 1 GiB in
  // all, should the limit not bind after all.
  std::size_t total = 0;
  for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2) {
    while (total < (std::size_t{1} << 30)) {
      void* const piece = std::malloc(size);
      if (piece == nullptr) break;
      total += size;
    }
  }
  return total < (std::size_t{1} << 30) && std::malloc(16) == nullptr;
}

#endif

TEST(ExceptionReserve, CarriesTheExceptionWhenMallocHasNoMore) {
#ifndef DIRSPLIT_TESTS_CAN_EXHAUST_MALLOC
  GTEST_SKIP() << "an address-space limit runs out only in an unsanitized Linux build";
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
    GTEST_SKIP() << "the address space is limited already";
  }
  // Tried here and lifted again: under an emulator the limit may not hold.
  const bool holds = limit_address_space(rlim_t{1} << 40);
  if (!limit_address_space(RLIM_INFINITY)) FAIL() << "cannot lift the limit again";
  if (!holds) GTEST_SKIP() << "an address-space limit does not hold here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit statuses of the child: 0 the reserve carried it, 2 it did not,
  // 3 malloc could not be made to fail here.
  EXPECT_EXIT(
      {
        if (!exhaust_malloc()) std::_Exit(3);
        try {
          throw std::bad_alloc();
        } catch (const std::bad_alloc& caught) {
          std::_Exit(exception_reserve_holds(&caught) ? 0 : 2);
        }
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
