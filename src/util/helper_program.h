// The memory and lifetime bounds the helper programs run under.
//
// What the two helper programs (ocr-process, pdf2docx-convert) share about
// the bounds they run under: the application starts them with an
// address-space limit and ends them with itself (child_process); here they
// answer a clear error when an allocation meets that limit, and check that
// the application is still there before they write their output.
#pragma once

#include <string>

namespace kavro_desktop_lib::inline util::helper_program {

// From now on a failed allocation writes `error_line` (one complete line of
// the program's protocol) to standard output and ends the program with
// status 1, without allocating again.
void answer_out_of_memory(std::string error_line);
// The temporary file the program is writing, removed when an allocation
// fails (answer_out_of_memory) or a termination signal (SIGTERM, SIGINT,
// SIGHUP) ends the program, so that neither leaves a file behind; "" once
// it is committed or gone.
void remove_partial_output(const std::string& path);
// Called before the temporary is made: a termination signal that comes
// before remove_partial_output names the file is held until then, so the
// file it would have left is removed too.
void expect_partial_output();

// Remembers the process that started this one.
void note_parent();
// True while the process that started this one is still its parent (an
// orphan is adopted by another), so a helper whose application is gone
// writes nothing.
bool parent_alive();

}  // namespace kavro_desktop_lib::util::helper_program
