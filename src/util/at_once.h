// Items worked on by several threads at once.
#pragma once

#include <cstdint>
#include <functional>

namespace kavro_desktop_lib::at_once {

// Runs `work(i)` for items 0 .. count-1, at most `threads` at once (the
// calling thread is one of them), each item once, taken in order. Once a
// call answers false no further item is started. Returns when every started
// item is done.
//
// A call that throws stops the items as false does; once every thread has
// ended, the first exception thrown is rethrown to the caller. No exception
// ever leaves one of the extra threads (that would end the process).
void run(uint32_t count, unsigned threads, const std::function<bool(uint32_t item)>& work);

}  // namespace kavro_desktop_lib::at_once
