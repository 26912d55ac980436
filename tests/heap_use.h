// The heap the test binary's operator new hands out: the bytes in use, their
// peak, and allocations made to fail, for the tests that bound or exhaust
// the program's memory.
#pragma once

#include <cstddef>

namespace heap {

std::size_t InUse();
// The peak of InUse since the last ResetPeak.
std::size_t Peak();
void ResetPeak();

// From now on every allocation of at least `bytes` fails with std::bad_alloc;
// 0 lets every allocation succeed again.
void FailFrom(std::size_t bytes);

}  // namespace heap
