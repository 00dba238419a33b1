// The language summary answered to a '?' line.
#include "front/console.h"
#include "front/front.h"

namespace {

// Each entry starts with its own newline and leaves its last line open for the next entry to end.
// Only the first and last also close with one: the first to leave a blank line before NOTES, the
// last so that the next output starts on a fresh line.
const char* const help_lines[] = {
    "\nAll commands can be in caps or lower case.  Spaces are ignored.\n",
    "\nNOTES are lettered a through g; sharps are #, flats are -, double sharps x and",
    "\n    double flats _; naturals if needed are /.  Notes can have a time value",
    "\n    number and/or optional dot.  b-4. is a dotted-quarter B-flat.  If no",
    "\n    time value is given the duration is taken from the L command below.",
    "\n    Tied notes use &: e.g. b-2&8 plays as long as a half plus an eighth note.",
    "\n    A ~ before any note makes it a trill.",
    "\nOCTAVES are numbered 0 (lowest) to 9 (highest); middle C is the lowest note in",
    "\n    O3, the default.  The characters >/< or ^/v move up/down one octave.",
    "\nRESTS are lettered r, again with optional time values and dots.",
    "\nTEMPO: number of quarter notes per minute, e.g. T140 for a march. (default 100)",
    "\nLENGTH OF NOTES: duration of any rest or note without its own time value: e.g.",
    "\n    L2 means that following notes are half notes unless marked otherwise.",
    "\n    (default L4)",
    "\nMUSIC STYLE: ML for legato, MN for normal (default), MS for staccato, MPn for a",
    "\n    phrase of n notes.",
    "\nKEY SIGNATURE: K3# means music is in three sharps, K1- means music in one flat.",
    "\n    Individual notes can be marked natural with /.\n",
};

}  // namespace

// The output must be the same on every call: the fuzz target records it once at start-up and
// expects those same writes, in number and order, for each '?' line.
void print_help()
{
    // A single space in an 18-wide field: 18 spaces centre the 44-character title.
    write_text(standard_output, "\n%18cMUSIC LANGUAGE developed by Larkspindlecombe\n", ' ');
    // Going through "%s" keeps a percent sign in an entry from being read as a format.
    for (const char* line : help_lines) write_text(standard_output, "%s", line);
}
