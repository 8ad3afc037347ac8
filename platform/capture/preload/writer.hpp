// The writer thread ("vsan-capture", every signal blocked): it takes the
// filling buffer once a few milliseconds have gathered more records, writes
// it out in whole blocks and keeps to the size limit.  A failed write is
// counted, said once on stderr and cut back to the last whole block, so a
// file is always readable up to its last whole record.
#pragma once

#include "state.hpp"

namespace vsan::capture::preload {

// Called with the lock held after a block was appended: starts the writer on
// the first record and wakes it when it sleeps or the buffer fills up.
void wake_writer(capture_state &s) noexcept;

// Sets the writer's side up for a new process image; false when the
// buffers cannot be had (the capture is then off).
bool start_writing(capture_state &s) noexcept;

// Writes whatever is buffered now (at exit), and says how many records were lost.
void finish_writing(capture_state &s) noexcept;

} // namespace vsan::capture::preload
