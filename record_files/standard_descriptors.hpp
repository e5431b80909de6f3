// The three standard descriptors of a program started without them.
//
// A job runner or a shell line such as `lusfit <&- >&-` may start a program
// with standard input, output or error closed. The first file the program
// opened would then take descriptor 0, 1 or 2, and every screen line would
// be written into that file (Approx.Dif, a listing). So the first thing a
// program does is to open /dev/null at each of the three that is closed:
// standard input for reading (the keyboard gives end of file at once),
// standard output and error for writing (their lines are discarded).
#pragma once

namespace slr {

// Opens /dev/null at each of descriptors 0, 1 and 2 that is not open.
// Called before anything else of a program; it never fails loudly (with no
// /dev/null the descriptor stays closed).
void open_closed_standard_descriptors();

}  // namespace slr
